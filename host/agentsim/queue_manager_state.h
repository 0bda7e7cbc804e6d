#pragma once
// What a simulated queue manager is made of, apart from the agent that serves it: the
// kinds of its objects (by the resource number the agent tables carry, application 1 x
// 4096 + N, and by the word a simulation file and a command name them with), the
// standard SYSTEM.* objects a fresh queue manager of a platform and capability level
// holds, and the object keys (kind, name, queue-sharing disposition). Pure functions
// over constant data; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zebhost::agentsim {

struct SimulatedResource;

// The queue-manager application's id: resource types and attribute keys are built on it.
inline constexpr int kQueueManagerApplication = 1;
inline constexpr int kApplicationFactor = 4096;

// Resource numbers of the objects of a queue manager.
namespace qobject {
inline constexpr int kQueueManager = 0;
inline constexpr int kQueue = 1;    // any kind of queue, its TYPE telling which
inline constexpr int kChannel = 2;  // any kind of channel, its CHLTYPE telling which
inline constexpr int kProcess = 3;
inline constexpr int kNamelist = 4;
inline constexpr int kLocalQueue = 5;
inline constexpr int kRemoteQueue = 6;
inline constexpr int kAliasQueue = 7;
inline constexpr int kModelQueue = 8;
inline constexpr int kSender = 9;
inline constexpr int kServer = 10;
inline constexpr int kReceiver = 11;
inline constexpr int kRequester = 12;
inline constexpr int kServerConnection = 13;
inline constexpr int kStorageClass = 14;
inline constexpr int kClusterSender = 15;
inline constexpr int kClusterReceiver = 16;
inline constexpr int kClientConnection = 19;
inline constexpr int kAuthInfo = 20;
inline constexpr int kCFStruct = 21;
inline constexpr int kListener = 22;
inline constexpr int kService = 23;
}  // namespace qobject

// Attribute numbers the simulator itself reads (keys "number;1" in attribute text).
namespace qattr {
inline constexpr int kMaxDepth = 15;
inline constexpr int kDeadLetterQueue = 2006;
inline constexpr int kQsgDisposition = 3570;
inline constexpr int kChannelType = 1511;
inline constexpr int kQueueType = 20;
}  // namespace qattr

// The middleware's mainframe platform.
inline constexpr int kMainframePlatform = 1;

// The capability level a queue manager reports when the file gives none.
inline constexpr int kLevelNotReported = 0x7FFFFFFF;

// The resource type on the agent tables of a resource number (4096 + N).
inline int objectResourceType(int number) { return kQueueManagerApplication * kApplicationFactor + number; }
// The resource number of a type on the agent tables; -1 for a type of another application.
int objectNumber(int resourceType);
bool isChannel(int number);
bool isQueue(int number);  // the four queue kinds with their own numbers
// Whether a read of `requestedType` answers an object of `resourceType`: the same type, or
// the generic queue (1) or channel (2) type of the queue manager's application, which
// stand for every kind of queue or channel.
bool requestedTypeAnswers(int requestedType, int resourceType);

// The word of an object kind ("QLOCAL", "SDR") and back; channels by their CHLTYPE word.
const char* objectKindWord(int number);
std::optional<int> objectKindOf(std::string_view word);

// The kind attribute of a queue (TYPE) or a channel (CHLTYPE) and its value for the kind.
struct KindAttribute {
  int attribute;
  int value;
};
std::optional<KindAttribute> kindAttributeOf(int number);

// The attribute that carries an object's name (QUEUE, CHANNEL, PROCESS...); nullopt for
// the queue manager itself and for numbers of no object kind.
std::optional<int> nameAttributeOf(int number);

// A standard object: its resource number and name.
struct StandardObject {
  int number;
  const char* name;
};

// The standard objects a queue manager of this platform and level holds, in the order
// a check of them reports missing ones. `level` is kLevelNotReported when none is
// reported. A level with bit 0x1000 takes the fullest list of its platform alone.
std::vector<StandardObject> requiredObjects(int platform, int level);

// The queue manager's own attributes as a fresh one of this platform reports them, the
// middleware's defaults, as attribute text: size limits, the trigger interval, the event
// switches and the cluster workload length. The mainframe reports no MAXUMSGS and no
// AUTHOREV.
std::string queueManagerDefaults(int platform);

// The queue-sharing disposition of an object's attribute text (QSGDISP, 1 QMGR when absent).
int qsgDispositionOf(const std::string& attributes);

// The object of a fresh queue manager under this standard name: its name attribute and,
// where the kind needs it, the kind attribute.
SimulatedResource standardResource(const StandardObject& object);

}  // namespace zebhost::agentsim
