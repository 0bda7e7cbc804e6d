#pragma once
// Lets a test make the sample application's managed systems of its bare resource type
// (the systems discovery asks for) with a class of its own, while the plug-in is loaded:
// the plug-in otherwise makes them itself. Given back when the object goes.

#include "objectmodel/item_factory_port.h"

namespace zebtest {

class SampleSystemMaker {
 public:
  using Maker = CMConfigItem* (*)(const CMItemSpec&);

  SampleSystemMaker() = default;
  ~SampleSystemMaker() { install(nullptr); }
  SampleSystemMaker(const SampleSystemMaker&) = delete;
  SampleSystemMaker& operator=(const SampleSystemMaker&) = delete;

  // Hands the maker to the loaded plug-in (null gives the plug-in's own back); false
  // while the plug-in is not loaded.
  bool install(Maker maker);
};

}  // namespace zebtest
