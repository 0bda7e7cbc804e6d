// The possible attributes of the queue-manager application: its lists against a golden
// table of counts, ends and keywords (each keyword checked against the command keyword
// table), the composition of keys, and every item and prototype class's answer as the
// factory makes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "manager/application_entry.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/resource_model.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_command_tables.h"

namespace vz_possible_attributes_test {

// One row per attribute list, read by three tests. The count and end tests take the numbers from
// it, the keyword test pairs its words with the list by position, and the item tests look a row up
// by name and use only its two functions. A new list therefore needs all seven fields filled
// consistently, or an unrelated-looking test fails.
struct GoldenList {
  // Serves both as the trace label in failures and as the lookup text for list() further down, so
  // renaming a row means renaming it in the factory cases too.
  const char* name;
  // Pointers to static functions, so the table holds no copy of the lists: each test calls through
  // to the live ones, and only the three numbers and the keywords below are fixed here.
  int (*count)();
  const std::int16_t* (*list)();
  // The expected length, kept apart from count() so that an entry added to or dropped from the
  // list is noticed even when count() follows the change.
  int entries;
  // The bare entry numbers at the two ends, before any application is added: 2813 here shows up as
  // 6909 in an item of application 1.
  int first;
  int last;
  // Each entry's command keyword in list order; "-" for an entry command text never
  // carries (monitoring columns and status, the application's own).
  const char* keywords;
};

// clang-format off
const GoldenList kLists[] = {
    {"Queue manager", &CMVZAttributes::getNumQueueManagerAttributes, &CMVZAttributes::getQueueManagerAttributes, 166, 2813, 128,
         "AUTH IGNPREFX VALRCVCH VALCHXMTQ MGSYSPLAT VZCAPLVL VALNMQNAM VALPRQREF VALTARGQ "
         "VALQLXMTQ VZDEFPRES VALDFDLQ VALDFXMTQ VALRMTQ VALQRXMTQ VALSTCLSS VALTRIGPR VALNMREF "
         "VALREPCLUS VALRESPRP - - CHADEXIT CHINTQ CLUSRCVNM CLUSRVPNM CLUSNMLNM CLUSNMPNM "
         "CLUSRGNM CLWLDATA CLWLEXIT CMDINQ CONFGSEC DEADQ DEFXMITQ DEFINIFILE DEFQMGR EXECCTRL "
         "FORCEUSER HOMETERM LOGPATH VZSQSERV VZSSSERV VZCBUILD VZVCMVC VZVVERSION MYCONNAME "
         "PRINCIPLE DESCR QMNAME QSGDEADQ QSGNAME - REMATCQMA REPLYQPRFX REPOS REPOSNL SSLCRLNL "
         "SSLCRYP SSLKEYR SUPDYNQ NSKPROC TRIGMONQ VOLUME AUTHOREV PROTOGRP AUTOCREATE AUTOSTART "
         "AUTCHINIT AUTOLISTEN AUTTRIGMON - CHAD CHADEV CLWLLEN CCSID CMDLEVEL CONFIGEV CONNPROT "
         "DISTL EXPRYINT INHIBTEV LOCALEV LOGSIZE LOGPRIM LOGSEC LOGTYPE MAXHANDS MAXMSGL MAXPRTY "
         "MAXUMSGS MYCOMPORT NOPCF PERFMEV PLATFORM - - - - - - - QIGQ REMOTEEV REMOTEQMGR "
         "SSLTASKS STRSTPEV SYNCPOINT TRIGINT DNSGROUP LU62ARM LUGROUP LUNAME TCPNAME - ACCTQ "
         "ACTCHL ADOPTCHK ADOPTMCA BRIDGEEV CHLEV CHIADAPS SCHINIT CHIDISPS TRAXSTR TRAXTBL "
         "CLWLMRUC CLWLPRTY CLWLRANK CLWLUSEQ SCMDSERV CMDEV DNSWLM LSTRTMR LU62CHL MAXCHL "
         "OPORTMAX OPORTMIN RCVTIME RCVTMIN RCVTTYPE SQQMNAME SSLEV SSLFIPS SSLRKEYC TCPCHL "
         "TCPKEEP TCPSTACK IGQ IGQAUT IGQUSER IPADDRV LOGGEREV MONACLS MONCHL MONQ ACCTONO "
         "ACCTCINT ACCTVZI ACTIVREC ROUTEREC STATACLS STATCHL STATINT STATVZI STATQ"},
    {"Local queue", &CMVZAttributes::getNumQueueAttributes, &CMVZAttributes::getQueueAttributes, 69, 2813, 128,
         "AUTH MGSYSPLAT VZCAPLVL VALQLXMTQ VALSTCLSS VALTRIGPR VALNMREF VALRESPRP BOQNAME "
         "CFSTRUCT CLUSTER CLUSNL INITQ PROCESS DESCR QUEUE STGCLASS TRIGDATA BOTHRESH CLUSDISP "
         "DEFBIND DEFSOPT DEFPSIST DEFPRTY DEFTYPE DISTL HARDENBO/NOHARDENBO INDXTYPE GET PUT "
         "MAXMSGL MAXDEPTH MSGDLVSQ NPMCLASS QDPHIEV QDEPTHHI QDPLOEV QDEPTHLO QDPMAXEV QSVCINT "
         "QSVCIEV TYPE QSGDISP - - - - - - - - - - - RETINTVL SCOPE NOSHARE/SHARE - "
         "NOTRIGGER/TRIGGER TRIGDPTH TRIGMPRI TRIGTYPE USAGE CLWLUSEQ ACCTQ CLWLPRTY CLWLRANK "
         "MONQ STATQ"},
    {"Alias queue", &CMVZAttributes::getNumAliasQueueAttributes, &CMVZAttributes::getAliasQueueAttributes, 21, 2813, 96,
         "AUTH MGSYSPLAT VZCAPLVL VALTARGQ VALNMREF VALRESPRP TARGQ CLUSTER CLUSNL DESCR QUEUE "
         "DEFBIND DEFPSIST DEFPRTY GET PUT TYPE QSGDISP SCOPE CLWLRANK CLWLPRTY"},
    {"Remote queue", &CMVZAttributes::getNumRemoteQueueAttributes, &CMVZAttributes::getRemoteQueueAttributes, 24, 2813, 96,
         "AUTH MGSYSPLAT VZCAPLVL VALRMTQ VALQRXMTQ VALNMREF VALRESPRP VALQLXMTQ CLUSTER CLUSNL "
         "DESCR QUEUE RQMNAME RNAME XMITQ DEFBIND DEFPSIST DEFPRTY PUT TYPE QSGDISP SCOPE "
         "CLWLRANK CLWLPRTY"},
    {"Model queue", &CMVZAttributes::getNumModelQueueAttributes, &CMVZAttributes::getModelQueueAttributes, 47, 2813, 128,
         "AUTH MGSYSPLAT VZCAPLVL VALSTCLSS VALTRIGPR VALRESPRP BOQNAME CFSTRUCT INITQ PROCESS "
         "DESCR QUEUE STGCLASS TRIGDATA BOTHRESH DEFSOPT DEFPSIST DEFPRTY DEFTYPE DISTL "
         "HARDENBO/NOHARDENBO INDXTYPE GET PUT MAXMSGL MAXDEPTH MSGDLVSQ NPMCLASS QDPHIEV "
         "QDEPTHHI QDPLOEV QDEPTHLO QDPMAXEV QSVCINT QSVCIEV TYPE QSGDISP RETINTVL NOSHARE/SHARE "
         "NOTRIGGER/TRIGGER TRIGDPTH TRIGMPRI TRIGTYPE USAGE ACCTQ MONQ STATQ"},
    {"Sender and server channel", &CMVZAttributes::getNumChannelAttributes, &CMVZAttributes::getChannelAttributes, 70, 2813, 1546,
         "AUTH VALRCVCH VALCHXMTQ MGSYSPLAT VZCAPLVL VALRESPRP ATCHQMGR CHANNEL - - - - CONNAME "
         "DESCR LOCLADDR MCANAME MCAUSER MODENAME BRLCONAU BRLAUTH BRLENCR BRLUXPN MSGEXIT "
         "MSGDATA PASSWORD RCVEXIT RCVDATA SCYEXIT SCYDATA SENDEXIT SENDDATA SSLCIPH SSLPEER "
         "TPNAME USERID XMITQ - - - - - - - - - QSGDISP - BATCHHB BATCHINT BATCHSZ CHLTYPE "
         "CONVERT DISCINT HBINT KAINT LONGRTY LONGTMR MAXMSGL MCATYPE NPMSPEED SEQWRAP SHORTRTY "
         "SHORTTMR SSLCAUTH TRPTYPE MONCHL COMPHDR COMPMSG STATCHL AUTOSTART"},
    {"Receiver channel", &CMVZAttributes::getNumRcvrChannelAttributes, &CMVZAttributes::getRcvrChannelAttributes, 54, 2815, 1576,
         "MGSYSPLAT VZCAPLVL VALRESPRP CHANNEL - - - - DESCR MCAUSER BRLCONAU BRLAUTH BRLENCR "
         "BRLUXPN MREXIT MRDATA MSGEXIT MSGDATA RCVEXIT RCVDATA SCYEXIT SCYDATA SENDEXIT SENDDATA "
         "SSLCIPH SSLPEER - - - - - - - - - QSGDISP - BATCHSZ CHLTYPE HBINT AUTOSTART KAINT "
         "MAXMSGL MRRTY MRTMR NPMSPEED PUTAUT SEQWRAP SSLCAUTH TRPTYPE MONCHL STATCHL COMPHDR "
         "COMPMSG"},
    {"Requester channel", &CMVZAttributes::getNumRqstrChannelAttributes, &CMVZAttributes::getRqstrChannelAttributes, 62, 2815, 1576,
         "MGSYSPLAT VZCAPLVL VALRESPRP CHANNEL - - - - CONNAME DESCR LOCLADDR MCANAME MCAUSER "
         "MODENAME BRLCONAU BRLAUTH BRLENCR BRLUXPN MREXIT MRDATA MSGEXIT MSGDATA PASSWORD "
         "RCVEXIT RCVDATA SCYEXIT SCYDATA SENDEXIT SENDDATA SSLCIPH SSLPEER TPNAME USERID - - - - "
         "- - - - - QSGDISP - BATCHSZ CHLTYPE HBINT AUTOSTART KAINT MAXMSGL MCATYPE MRRTY MRTMR "
         "NPMSPEED PUTAUT SEQWRAP SSLCAUTH TRPTYPE MONCHL STATCHL COMPHDR COMPMSG"},
    {"Server-connection channel", &CMVZAttributes::getNumSvrConnChannelAttributes, &CMVZAttributes::getSvrConnChannelAttributes, 52, 2815, 3504,
         "MGSYSPLAT VZCAPLVL VALRESPRP CHANNEL - - - - DESCR MCAUSER BRLCONAU BRLAUTH BRLAURCV "
         "BRLAUSND BRLENCR BRLRECV BRLSEND BRLUXPN MSGEXIT MSGDATA RCVEXIT RCVDATA SCYEXIT "
         "SCYDATA SENDEXIT SENDDATA SSLCIPH SSLPEER - - - - - - - - - QSGDISP - CHLTYPE HBINT "
         "AUTOSTART KAINT MAXMSGL PUTAUT SSLCAUTH TRPTYPE MONCHL COMPHDR DISCINT COMPMSG TPNAME"},
    {"Client-connection channel", &CMVZAttributes::getNumClntConnChannelAttributes, &CMVZAttributes::getClntConnChannelAttributes, 37, 2815, 1576,
         "MGSYSPLAT VZCAPLVL VALRESPRP QMNAME CHANNEL CONNAME DESCR LOCLADDR MODENAME BRLCONAU "
         "BRLAUTH BRLAURCV BRLAUSND BRLENCR BRLRECV BRLSEND BRLUXPN PASSWORD RCVEXIT RCVDATA "
         "SCYEXIT SCYDATA SENDEXIT SENDDATA SSLCIPH SSLPEER TPNAME USERID QSGDISP CHLTYPE HBINT "
         "KAINT MAXMSGL TRPTYPE MONCHL COMPHDR COMPMSG"},
    {"Cluster-sender channel", &CMVZAttributes::getNumClusSdrChannelAttributes, &CMVZAttributes::getClusSdrChannelAttributes, 71, 2794, 129,
         "VALRCVCH MGSYSPLAT VZCAPLVL VALNMREF VALRESPRP CLUSTER CLUSNL ATCHQMGR CHANNEL - - - - "
         "CONNAME DESCR LOCLADDR MCANAME MCAUSER MODENAME BRLCONAU BRLAUTH BRLENCR BRLUXPN "
         "MSGEXIT MSGDATA PASSWORD RCVEXIT RCVDATA SCYEXIT SCYDATA SENDEXIT SENDDATA SSLCIPH "
         "SSLPEER TPNAME USERID - - - - - - - - - QSGDISP - BATCHHB BATCHINT BATCHSZ CHLTYPE "
         "CONVERT DISCINT HBINT KAINT LONGRTY LONGTMR MAXMSGL MCATYPE NPMSPEED SEQWRAP SHORTRTY "
         "SHORTTMR TRPTYPE CLWLRANK CLWLPRTY CLWLWGHT MONCHL COMPHDR COMPMSG STATCHL"},
    {"Cluster-receiver channel", &CMVZAttributes::getNumClusRcvrChannelAttributes, &CMVZAttributes::getClusRcvrChannelAttributes, 74, 2815, 129,
         "MGSYSPLAT VZCAPLVL VALNMREF VALRESPRP CLUSTER CLUSNL CHANNEL - - - - CONNAME DESCR "
         "LOCLADDR MCAUSER MODENAME BRLCONAU BRLAUTH BRLENCR BRLUXPN MREXIT MRDATA MSGEXIT "
         "MSGDATA RCVEXIT RCVDATA SCYEXIT SCYDATA SENDEXIT SENDDATA SSLCIPH SSLPEER TPNAME - - - "
         "- - - - - - CLUSDISP QSGDISP - BATCHHB BATCHINT BATCHSZ CHLTYPE CONVERT DISCINT HBINT "
         "KAINT LONGRTY LONGTMR MAXMSGL MCATYPE MRRTY MRTMR NETPRTY NPMSPEED PUTAUT SEQWRAP "
         "SHORTRTY SHORTTMR SSLCAUTH TRPTYPE CLWLRANK CLWLPRTY CLWLWGHT MONCHL COMPHDR COMPMSG "
         "STATCHL"},
    {"Process", &CMVZAttributes::getNumProcessAttributes, &CMVZAttributes::getProcessAttributes, 12, 2813, 3570,
         "AUTH MGSYSPLAT VZCAPLVL VALPRQREF VALRESPRP APPLICID ENVRDATA DESCR PROCESS USERDATA "
         "APPLTYPE QSGDISP"},
    {"Namelist", &CMVZAttributes::getNumNamelistAttributes, &CMVZAttributes::getNamelistAttributes, 10, 2813, 3570,
         "AUTH MGSYSPLAT VZCAPLVL VALNMQNAM VALRESPRP DESCR NAMELIST NAMES NLTYPE QSGDISP"},
    {"Storage class", &CMVZAttributes::getNumStgClassAttributes, &CMVZAttributes::getStgClassAttributes, 9, 2815, 4075,
         "MGSYSPLAT VZCAPLVL VALRESPRP DESCR STGCLASS PSID QSGDISP XCFGNAME XCFMNAME"},
    {"Authentication information", &CMVZAttributes::getNumAuthInfoAttributes, &CMVZAttributes::getAuthInfoAttributes, 8, 2799, 3570,
         "VALRESPRP CONNAME DESCR AUTHINFO LDAPPWD LDAPUSER AUTHTYPE QSGDISP"},
    {"Coupling-facility structure", &CMVZAttributes::getNumCFStructAttributes, &CMVZAttributes::getCFStructAttributes, 5, 2799, 71,
         "VALRESPRP DESCR CFSTRUCT CFLEVEL RECOVER"},
    {"Listener", &CMVZAttributes::getNumListenerAttributes, &CMVZAttributes::getListenerAttributes, 16, 2813, 1521,
         "AUTH VALRESPRP ADDR DESCR LISTENER LOCLNAME TPNAME ADAPTER BACKLOG TRPTYPE COMMANDS "
         "CONTROL NTBNAMES PORT SESSIONS SOCKET"},
    {"Service", &CMVZAttributes::getNumServiceAttributes, &CMVZAttributes::getServiceAttributes, 11, 2799, 121,
         "VALRESPRP DESCR SERVICE STARTCMD STARTARG STOPCMD STOPARG STDOUT STDERR CONTROL "
         "SERVTYPE"},
    {"Managed cluster", &CMVZAttributes::getNumClusterAttributes, &CMVZAttributes::getClusterAttributes, 11, 2782, 3294,
         "VALCLUSREP VALCQCONFL VALCQRESID VALCQMCONN VALRESPRP CLUSRCVNM CLUSRVPNM CLUSDESC "
         "CLUSTER CLUSRGNM CLUSDFPROT"},
    {"Cluster membership", &CMVZAttributes::getNumClusterQmgrAttributes, &CMVZAttributes::getClusterQmgrAttributes, 7, 2781, 2015,
         "VALCQMCONN VALRESPRP CLUSMGACN CLUSCNQMGR CLUSCQMDSC CLUSMGREP QMNAME"},
    {"Cluster queue", &CMVZAttributes::getNumClusterQueueAttributes, &CMVZAttributes::getClusterQueueAttributes, 43, 2791, 12,
         "VALQLXMTQ VALSTCLSS VALTRIGPR VALCQCONFL VALCQRESID VALNMREF VALRESPRP BOQNAME "
         "CLUSRESMGR INITQ PROCESS DESCR QUEUE STGCLASS TRIGDATA BOTHRESH DEFSOPT DEFPSIST "
         "DEFPRTY DISTL HARDENBO/NOHARDENBO INDXTYPE GET PUT MAXMSGL MAXDEPTH MSGDLVSQ QDPHIEV "
         "QDEPTHHI QDPLOEV QDEPTHLO QDPMAXEV QSVCINT QSVCIEV TYPE RETINTVL SCOPE NOSHARE/SHARE "
         "NOTRIGGER/TRIGGER TRIGDPTH TRIGMPRI TRIGTYPE USAGE"},
};
// clang-format on

std::vector<std::string> words(const char* text) {
  // Splits on any run of whitespace. The keyword text is built from adjacent string literals, so
  // each one but a row's last must end in a space; without it two keywords fuse into one word and
  // the word count no longer matches the entries.
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Widens the 16-bit entries to int for comparison. list() is called twice, so the range is valid
// only while both calls return the same array, and count() must not exceed that array's length.
std::vector<int> entriesOf(const GoldenList& golden) {
  return std::vector<int>(golden.list(), golden.list() + golden.count());
}

TEST(PossibleAttributeLists, CountsEndsAndUniqueNumbers) {
  // Fails when a row is added or removed without adjusting the number, so that a row cannot drop
  // out of the tests that loop over the table unnoticed.
  ASSERT_EQ(std::size(kLists), 22u);
  for (const GoldenList& golden : kLists) {
    SCOPED_TRACE(golden.name);
    const std::vector<int> entries = entriesOf(golden);
    // Fatal on purpose: each golden length is at least 5, so passing here proves the vector is not
    // empty before front() and back() are called on it. A mismatch ends the whole test, leaving
    // later rows unchecked.
    ASSERT_EQ(static_cast<int>(entries.size()), golden.entries);
    EXPECT_EQ(entries.front(), golden.first);
    EXPECT_EQ(entries.back(), golden.last);
    // A flag pair such as NOSHARE/SHARE has no space and counts as one word, and a "-" holds the
    // place of an entry without a keyword, so words and entries stay one to one.
    EXPECT_EQ(words(golden.keywords).size(), entries.size());
    // A set drops repeats, so a smaller set means that some number occurs twice. Items copy their
    // list straight into their keys, and a repeated entry would appear there as a repeated key.
    EXPECT_EQ(std::set<int>(entries.begin(), entries.end()).size(), entries.size())
        << "a number twice";
    for (int number : entries) {
      // An entry has to stay within one application's block of numbers. With the step of 4096 seen
      // in the composition test, an entry of 4096 under application 1 would give 8192, which is
      // also entry 0 of application 2.
      EXPECT_GE(number, 0);
      EXPECT_LT(number, CMAttributeKey::kApplicationFactor);
    }
  }
}

// Every named entry agrees with the command keyword table: the table's first keyword of
// the entry's number is the entry's (a flag pair names both of its keywords), and a
// keyword the table holds has the entry's number, but for the keywords the translator
// shares across object types. An entry command text never carries has no keyword there.
TEST(PossibleAttributeLists, NamedEntriesAgreeWithTheKeywordTable) {
  // These are left out of the lookup by text only, since one keyword here can belong to several
  // numbers. The lookup by number still checks them.
  const std::set<std::string> shared = {"DESCR",   "CLWLRANK", "CLWLPRTY", "CONTROL",   "CFSTRUCT",
                                        "CONNAME", "STGCLASS", "MAXMSGL",  "AUTOSTART", "XMITQ"};
  const CMVZCommandIndexes& table = CMVZCommandIndexes::instance();
  // Counts entries, not distinct numbers: a number found in five lists adds five. The 22 lists
  // hold 879 entries together, and those marked "-" never reach the counter, which the threshold
  // at the end has to allow for.
  int checkedByNumber = 0;
  for (const GoldenList& golden : kLists) {
    SCOPED_TRACE(golden.name);
    const std::vector<int> entries = entriesOf(golden);
    const std::vector<std::string> keywords = words(golden.keywords);
    // The loop below indexes both vectors with the same i, so unequal lengths must stop the test
    // before it reads past the shorter one.
    ASSERT_EQ(keywords.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(keywords[i] + " " + std::to_string(entries[i]));
      // The lookup uses the bare entry, without the 4096 that an item of application 1 adds to it.
      const CMVZKeywordRow* byNumber = table.findKeyword(CMAttributeKey(entries[i]));
      // For a "-" the absence of a row is the whole check. Going on would treat the dash itself as
      // a keyword to look up.
      if (keywords[i] == "-") {
        EXPECT_EQ(byNumber, nullptr);
        continue;
      }
      // Holds one name for a plain keyword and two for a flag pair; either one satisfies the check
      // by number, while each is looked up by text on its own.
      std::vector<std::string> names;
      std::string_view pair = keywords[i];
      // For "HARDENBO/NOHARDENBO" the slash is at 8: the first 8 characters become a name, 9 are
      // removed, and the remaining "NOHARDENBO" has no slash, which ends the loop. A keyword
      // without a slash skips the loop altogether.
      for (std::size_t slash; (slash = pair.find('/')) != std::string_view::npos;
           pair.remove_prefix(slash + 1)) {
        names.emplace_back(pair.substr(0, slash));
      }
      // The piece after the last slash, or the whole keyword if there was none. The names are
      // copies, so moving the view along does not affect them.
      names.emplace_back(pair);
      // A named entry without a row for its number is tolerated and simply not counted. The
      // counter is what keeps this leniency from hiding a table that finds next to nothing.
      if (byNumber != nullptr) {
        ++checkedByNumber;
        EXPECT_TRUE(std::find(names.begin(), names.end(), byNumber->keyword) != names.end())
            << "the table names " << byNumber->keyword;
      }
      for (const std::string& name : names) {
        // The opposite direction, from text to number. Both halves of a flag pair must lead back
        // to the same entry, so a table row that gives NOTRIGGER and TRIGGER different numbers
        // fails here.
        const CMVZKeywordRow* byText = table.findKeyword(std::string_view(name));
        if (byText == nullptr || shared.count(name) != 0) continue;
        EXPECT_EQ(byText->number, entries[i]) << name;
      }
    }
  }
  // The table holds most numbers: the check above is not vacuous.
  EXPECT_GT(checkedByNumber, 700);
}

TEST(PossibleAttributeLists, CompositionWidensAndAddsTheApplication) {
  // The negative key shows that 16-bit values are widened with their sign: -3 must stay -3 and not
  // become 65533. The list beside it includes 0 and 4095, the two ends of an application's block.
  constexpr std::int16_t common[] = {1, -3};
  constexpr std::int16_t list[] = {2814, 0, 4095};
  // A filler that equals none of the expected keys, so a slot still holding it was not written.
  constexpr int kSentinel = 0x5A5A5A5A;
  struct Case {
    std::int16_t applicationId;
    std::vector<int> wanted;
  };
  // The application adds 4096 times its id to list entries only: 2814 becomes 4096 + 2814 = 6910
  // for application 1 and 8192 + 2814 = 11006 for application 2, and stays 2814 for application 0.
  // The common keys 1 and -3 come first and are the same in all three cases.
  for (const Case& c : {Case{1, {1, -3, 6910, 4096, 8191}}, Case{2, {1, -3, 11006, 8192, 12287}},
                        Case{0, {1, -3, 2814, 0, 4095}}}) {
    SCOPED_TRACE(c.applicationId);
    // Two common keys and three entries fill five slots; the sixth is there to reveal a write past
    // the end.
    std::vector<int> out(6, kSentinel);
    // Each count stands directly before its array, common keys first and list second. The function
    // gets no buffer size, so the caller must provide room for the sum of both counts.
    CMVZAttributes::returnAttributes(out.data(), c.applicationId, 2, common, 3, list);
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 5), c.wanted);
    EXPECT_EQ(out[5], kSentinel);

    // A prototype base's int keys are taken by their low 16 bits, sign-widened.
    const int wideCommon[] = {0x10001, 0x1FFFD};
    // A fresh buffer, so that results left by the first function cannot pass for those of the
    // second. Of the wide keys, 0x10001 keeps 0x0001 and gives 1, while 0x1FFFD keeps 0xFFFD and
    // gives -3, hence the same expected vector.
    std::vector<int> out2(6, kSentinel);
    CMVZAttributes::returnAttributes2(out2.data(), c.applicationId, 2, wideCommon, 3, list);
    EXPECT_EQ(std::vector<int>(out2.begin(), out2.begin() + 5), c.wanted);
    EXPECT_EQ(out2[5], kSentinel);
  }
}

// Items as the factory makes them, on the roles an item lives on.
class ItemPossibleAttributes : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  // The caller owns the item. Where a test passes *make(...) straight to answer(), the temporary
  // lives until the end of that full expression, and the returned keys are a separate vector that
  // outlives it.
  std::unique_ptr<CMConfigItem> make(int objectType, int resourceType) { return makeOwned(objectType, resourceType); }
  // The item's answer, checked to fill exactly the count it gives.
  static std::vector<int> answer(const CMConfigItem& item) {
    constexpr int kSentinel = 0x5A5A5A5A;
    const int count = item.getNumPossibleAttributes();
    // Four spare slots catch an item that writes up to four keys more than it announced. One that
    // writes fewer leaves the filler inside the returned part, where the caller's comparison with
    // the expected keys shows it.
    std::vector<int> keys(static_cast<std::size_t>(count) + 4, kSentinel);
    item.getPossibleAttibutes(keys.data());
    // Uses the non-fatal EXPECT form because a fatal gtest assertion can only stand in a function
    // returning void.
    for (std::size_t i = static_cast<std::size_t>(count); i < keys.size(); ++i)
      EXPECT_EQ(keys[i], kSentinel);
    // Cuts off the spare slots, so the callers compare exactly the announced number of keys.
    keys.resize(static_cast<std::size_t>(count));
    return keys;
  }

};

// The framework keys by keyword.
constexpr int SYMPARMS = 1, PROTONAME = 5, PROTODESC = 6, PRIORCONT = 10, HOSTNAME = 11,
              BASEDON = 12, ISINHERIT = 14, VALDUP = 15, USECOUNT = 17, BASEONVAR = 81,
              ACTUALOK = 82, MGSYSAHN = 88, TIMELSTMOD = 90, UIDILSTMOD = 91, UACTTIME = 92,
              UACUDI = 93, BASEINAM = 95, PRODOBJ = 99, WUDIDFQM = 151;
// The order counts in all four of these vectors, because answers are compared as whole sequences.
// kProduct differs from kStandard only by PRODOBJ, placed between ISINHERIT and BASEONVAR.
const std::vector<int> kStandard = {SYMPARMS, BASEDON, ISINHERIT, BASEONVAR, ACTUALOK};
const std::vector<int> kProduct = {SYMPARMS, BASEDON, ISINHERIT, PRODOBJ, BASEONVAR, ACTUALOK};
// Eight keys, shared by all the type 12 cases below whatever their resource type, and also the
// complete answer of the prototypes of unknown kind.
const std::vector<int> kResourcePrototype = {PROTONAME,  PROTODESC,  SYMPARMS, USECOUNT,
                                             TIMELSTMOD, UIDILSTMOD, UACTTIME, UACUDI};
// The eight resource prototype keys plus PRIORCONT after SYMPARMS and WUDIDFQM at the end, ten in
// all. The queue manager prototype appends VALDUP and HOSTNAME, which puts them at indexes 10 and
// 11.
const std::vector<int> kSystemPrototype = {PROTONAME,  PROTODESC,  SYMPARMS, PRIORCONT, USECOUNT,
                                           TIMELSTMOD, UIDILSTMOD, UACTTIME, UACUDI,    WUDIDFQM};

// Takes the first vector by value, so it extends a copy and the shared constants above stay
// unchanged.
std::vector<int> concat(std::vector<int> first, const std::vector<int>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Compares the text, not the pointer, because the argument is a string_view. An unknown name marks
// the test as failed but still has to return a reference, so the first row stands in and the
// comparisons that follow may report further mismatches.
const GoldenList& list(std::string_view name) {
  for (const GoldenList& golden : kLists) {
    if (golden.name == name) return golden;
  }
  ADD_FAILURE() << "no list " << name;
  return kLists[0];
}

// Every class of the factory that has a list: its framework keys, then the list's
// entries as keys of application 1.
TEST_F(ItemPossibleAttributes, EveryClassAnswersItsKeysThenItsList) {
  // One object the factory can make, with the framework keys it puts in front and the name of the
  // row in kLists that supplies the rest.
  struct Case {
    int objectType;
    int resourceType;
    std::vector<int> frameworkKeys;
    const char* list;
  };
  // The same resource type recurs under several object types: 4101 is made as type 4 with the six
  // keys of kProduct and as type 12 with the eight of kResourcePrototype, both followed by the
  // local queue list. Types 4105 and 4106 share one list. A new class needs a row here for each
  // object type it is made as.
  const Case cases[] = {
      {2,
       4096,
       {SYMPARMS, PRIORCONT, BASEDON, HOSTNAME, MGSYSAHN, VALDUP, WUDIDFQM, TIMELSTMOD, UIDILSTMOD,
        UACTTIME, UACUDI, PRODOBJ, BASEONVAR, ACTUALOK},
       "Queue manager"},
      {10, 4096, concat(kSystemPrototype, {VALDUP, HOSTNAME}), "Queue manager"},
      {4, 4101, kProduct, "Local queue"},
      {4, 4103, kStandard, "Alias queue"},
      {4, 4102, kStandard, "Remote queue"},
      {4, 4104, kStandard, "Model queue"},
      {4, 4105, kStandard, "Sender and server channel"},
      {4, 4106, kStandard, "Sender and server channel"},
      {4, 4107, kStandard, "Receiver channel"},
      {4, 4108, kStandard, "Requester channel"},
      {4, 4109, kStandard, "Server-connection channel"},
      {4, 4115, kStandard, "Client-connection channel"},
      {4, 4111, kProduct, "Cluster-sender channel"},
      {4, 4112, kProduct, "Cluster-receiver channel"},
      {4, 4099, kStandard, "Process"},
      {4, 4100, kProduct, "Namelist"},
      {4, 4110, kStandard, "Storage class"},
      {4, 4116, kStandard, "Authentication information"},
      {4, 4117, kStandard, "Coupling-facility structure"},
      {4, 4118, kStandard, "Listener"},
      {4, 4119, kStandard, "Service"},
      {12, 4101, kResourcePrototype, "Local queue"},
      {12, 4103, kResourcePrototype, "Alias queue"},
      {12, 4102, kResourcePrototype, "Remote queue"},
      {12, 4104, kResourcePrototype, "Model queue"},
      {12, 4105, kResourcePrototype, "Sender and server channel"},
      {12, 4106, kResourcePrototype, "Sender and server channel"},
      {12, 4107, kResourcePrototype, "Receiver channel"},
      {12, 4108, kResourcePrototype, "Requester channel"},
      {12, 4109, kResourcePrototype, "Server-connection channel"},
      {12, 4115, kResourcePrototype, "Client-connection channel"},
      {12, 4111, kResourcePrototype, "Cluster-sender channel"},
      {12, 4112, kResourcePrototype, "Cluster-receiver channel"},
      {12, 4099, kResourcePrototype, "Process"},
      {12, 4100, kResourcePrototype, "Namelist"},
      {12, 4110, kResourcePrototype, "Storage class"},
      {12, 4116, kResourcePrototype, "Authentication information"},
      {12, 4117, kResourcePrototype, "Coupling-facility structure"},
      {12, 4118, kResourcePrototype, "Listener"},
      {12, 4119, kResourcePrototype, "Service"},
      {7, 4113, {SYMPARMS, BASEDON, TIMELSTMOD, UIDILSTMOD, BASEONVAR}, "Managed cluster"},
      // The cluster prototype's own seven, not its base's.
      {15,
       4113,
       {SYMPARMS, HOSTNAME, TIMELSTMOD, UIDILSTMOD, PROTONAME, USECOUNT, PROTODESC},
       "Managed cluster"},
      {64,
       4096,
       {TIMELSTMOD, UIDILSTMOD, UACTTIME, UACUDI, HOSTNAME, BASEINAM},
       "Cluster membership"},
      {7, 4114, {SYMPARMS, BASEDON, TIMELSTMOD, UIDILSTMOD, ISINHERIT, BASEONVAR}, "Cluster queue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.objectType) + "/" + std::to_string(c.resourceType) + " " +
                 c.list);
    const std::unique_ptr<CMConfigItem> item = make(c.objectType, c.resourceType);
    // Fatal, because every check after it dereferences the item.
    ASSERT_NE(item, nullptr);
    // This id is what justifies the 4096 added to each entry below; an item of another application
    // would have its entries in a different block.
    EXPECT_EQ(item->getApplicationId(), 1);
    std::vector<int> wanted = c.frameworkKeys;
    // For the alias queue the five framework keys fill indexes 0 to 4, and its first entry, 2813,
    // follows at index 5 as 6909.
    for (int entry : entriesOf(list(c.list))) wanted.push_back(4096 + entry);
    // Checked separately because answer() trims to the item's own count: a wrong count is reported
    // as a number here, next to the longer vector difference below.
    EXPECT_EQ(item->getNumPossibleAttributes(), static_cast<int>(wanted.size()));
    EXPECT_EQ(answer(*item), wanted);
  }
}

TEST_F(ItemPossibleAttributes, QueueManagerAndItsPrototype) {
  const std::unique_ptr<CMConfigItem> manager = make(2, 4096);
  const std::vector<int> keys = answer(*manager);
  // 14 framework keys and 166 list entries. It must be fatal, since the fixed indexes used below
  // are only valid at this size.
  ASSERT_EQ(keys.size(), 180u);
  EXPECT_EQ(keys.front(), SYMPARMS);
  EXPECT_EQ(keys[13], ACTUALOK);
  EXPECT_EQ(keys[14], 4096 + 2813);  // AUTH, the list's first
  // Index 19 is position 5 of the list, behind the 14 framework keys, and 4096 + 2814 = 6910.
  EXPECT_EQ(keys[19], 6910);         // VZCAPLVL 2814
  EXPECT_EQ(keys.back(), 4096 + 128);

  const std::unique_ptr<CMConfigItem> prototype = make(10, 4096);
  const std::vector<int> prototypeKeys = answer(*prototype);
  // 12 framework keys and the same 166 entries, two fewer than the manager's 180, which is why the
  // comparison of the two tails starts at 14 on one side and 12 on the other.
  ASSERT_EQ(prototypeKeys.size(), 178u);
  EXPECT_EQ(std::vector<int>(prototypeKeys.begin() + 10, prototypeKeys.begin() + 12),
            (std::vector<int>{VALDUP, HOSTNAME}));
  // The same list behind both.
  EXPECT_TRUE(
      std::equal(keys.begin() + 14, keys.end(), prototypeKeys.begin() + 12, prototypeKeys.end()));
  // The temporary base keys live for one call: calls do not pile anything up and answer alike.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(answer(*prototype), prototypeKeys);
}

TEST_F(ItemPossibleAttributes, SenderAndServerAlikeOnlyClusterSenderIsProductDefined) {
  const std::vector<int> sender = answer(*make(4, 4105));
  const std::vector<int> server = answer(*make(4, 4106));
  const std::vector<int> clusterSender = answer(*make(4, 4111));
  EXPECT_EQ(sender, server);
  // The whole answer can be searched because PRODOBJ is 99 and list entries of application 1 start
  // at 4096, so a match could only be a framework key.
  EXPECT_EQ(std::count(sender.begin(), sender.end(), PRODOBJ), 0);
  // Looks only at the first six keys, the length of kProduct, so PRODOBJ must be present once and
  // also sit in the framework part ahead of the list.
  EXPECT_EQ(std::count(clusterSender.begin(), clusterSender.begin() + 6, PRODOBJ), 1);
}

// A queue or channel of no known kind, and its prototype, have no list of their own.
TEST_F(ItemPossibleAttributes, UnknownKindsAnswerTheFrameworks) {
  for (int resourceType : {4097, 4098}) {
    SCOPED_TRACE(resourceType);
    const std::unique_ptr<CMConfigItem> resource = make(4, resourceType);
    // A cast to a reference throws std::bad_cast if the factory made some other class, which fails
    // the test at this point instead of letting it go on with a wrong object.
    auto& plain = dynamic_cast<CMConfigResource&>(*resource);
    // The qualified call bypasses virtual dispatch and runs the base class's version. Equal counts
    // mean that the item's own class adds nothing to the framework's keys.
    EXPECT_EQ(plain.getNumPossibleAttributes(), plain.CMConfigResource::getNumPossibleAttributes());
    std::vector<int> framework(
        static_cast<std::size_t>(plain.CMConfigResource::getNumPossibleAttributes()));
    // Filled by the base version directly, as the reference for the virtual answer taken next. The
    // buffer was sized with the base count, so count and fill must come from the same class.
    plain.CMConfigResource::getPossibleAttibutes(framework.data());
    EXPECT_EQ(answer(plain), framework);

    const std::unique_ptr<CMConfigItem> prototype = make(12, resourceType);
    // answer() would accept the item as it is; the cast is there to prove that an unknown kind
    // still yields a resource prototype.
    auto& model = dynamic_cast<CMResourceModel&>(*prototype);
    EXPECT_EQ(answer(model), kResourcePrototype);
  }
}

// The framework imports only an item's possible keys.
TEST_F(ItemPossibleAttributes, ImportTakesOnlyPossibleKeys) {
  const std::unique_ptr<CMConfigItem> local = make(4, 4101);
  struct Case {
    int key;
    int imported;
  };
  // The first two keys are the ends of the local queue list, 2813 and 128, as keys 6909 and 4224,
  // and must be accepted. The other two, 5607 and 7598, lie in the same application's block and
  // must be refused, so belonging to the application is not enough.
  for (const Case& c :
       {Case{4096 + 2813, 1}, Case{4096 + 128, 1}, Case{4096 + 1511, 0}, Case{4096 + 3502, 0}}) {
    SCOPED_TRACE(c.key);
    // Created anew for each key, so nothing one call leaves in them reaches the next. Only the
    // returned 1 or 0 is checked, not what the call puts into these two.
    CMReturnCode rc;
    CMSubstitutionText text;
    EXPECT_EQ(local->shouldBeImported(CMAttributeKey(c.key), rc, text), c.imported);
  }
}

}  // namespace vz_possible_attributes_test
