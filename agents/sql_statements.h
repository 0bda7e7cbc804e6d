#pragma once
// The statements the system sends through the host SQL path, and the request classes
// that carry them. Every statement text is written once, in sql_statements.cpp, as data:
// the agent statements as their frame (select list, table token, markers in position
// order), the configuration's node-status queries as whole texts. Texts are built on
// first use and live for the process; safe from any thread.
//
// A request type is an application id times 65536 plus a type code; the statement and
// the request class go by the type code alone.

#include <string>

class CMSQLStatements {
 public:
  // Type codes of the statements and request classes.
  static constexpr int kNodeStatusSpecific = 1;
  static constexpr int kSystemCommand = 6;
  static constexpr int kConfigAgents = 8;
  static constexpr int kDiscovery = 9;
  static constexpr int kAgentProperties = 11;
  static constexpr int kSystemOnline = 12;
  static constexpr int kGetResourcesPost = 13;
  static constexpr int kGetResourcesReplies = 14;
  static constexpr int kUpdatePost = 15;
  static constexpr int kUpdateReplies = 16;
  static constexpr int kNodeOnline = 17;
  static constexpr int kGetResourcesPostWithUser = 18;
  static constexpr int kUpdatePostWithUser = 19;
  static constexpr int kActionPost = 21;
  static constexpr int kActionReplies = 22;
  static constexpr int kAllAgents = 23;

  // The type code of a request type: its low 16 bits.
  static int typeCode(int requestType) { return requestType & 0xFFFF; }

  // The text of the statement of that type code (any application id), before the
  // application's token substitution and the thru node's "@"; null for a code that has
  // no statement.
  static const char* text(int requestType);

  // What a request class is: the class of the type code, the name the traces show and
  // the names of its parameter markers in position order.
  struct Marker {
    const char* name;
    // The statement's next clause follows this marker's after 31 blanks, not 30.
    bool longerRunAfter;
  };
  struct RequestClass {
    const char* className;
    const char* requestName;
    int markerCount;
    const Marker* markers;
  };
  // The class of the type code; the base class ("Unknown", no markers) for any code
  // without one of its own.
  static const RequestClass& requestClass(int requestType);
  // The name of marker `index` of the class; empty outside its names.
  static const char* markerName(int requestType, int index);
};
