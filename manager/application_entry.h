#pragma once
// What an application plug-in and the framework agree on: the plug-in library exports
// one C entry under the name "DefineApplication", which the configuration calls with a
// pointer to a null CMApplication* and with itself as CMApplicationHost. The entry
// checks the framework's stored version of its product and, when it supports it, stores
// a new application through the pointer; the caller then owns it (and deletes it through
// the virtual destructor, the library staying loaded). A null pointer means refused.

class CMApplication;

// The configuration as a plug-in's entry sees it. Safe from any thread.
class CMApplicationHost {
 public:
  virtual ~CMApplicationHost() = default;
  // 1 and the version text of the product, cut to size - 1 and terminated; 0 when the
  // product is not known.
  virtual int getProductVersion(const char* productCode, char* buffer, int size) const = 0;
};

extern "C" {
using DefineApplicationEntry = void (*)(CMApplication** application, CMApplicationHost* configuration);
}

inline constexpr const char* kDefineApplicationEntryName = "DefineApplication";
