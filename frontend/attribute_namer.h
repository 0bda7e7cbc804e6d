#pragma once
// ZebAttributeNamer: the display name of an attribute and the text of its value, as the
// application that owns the attribute's key gives them (the framework's for its own
// keys and for an application that is not registered). A value made for one attribute;
// used by the request's thread only.

#include <cstddef>
#include <cstdint>

#include "manager/application.h"

class CMAttribute;
class CMAttributeError;
class CMClientPort;
class CMDefError;
struct ZebWorkArea;

class ZebAttributeNamer {
 public:
  ZebAttributeNamer(CMClientPort& configuration, const CMAttribute& attribute);

  // The long display name and the value's text, with their message ids.
  template <std::size_t NameSize, std::size_t ValueSize>
  void describe(const CMAttribute& attribute, char (&name)[NameSize], char (&value)[ValueSize], std::int32_t* nameId,
                std::int32_t* valueId) const {
    describe(attribute, name, static_cast<int>(NameSize), value, static_cast<int>(ValueSize), nameId, valueId);
  }
  void describe(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                std::int32_t* nameId, std::int32_t* valueId) const;

 private:
  CMApplication framework_{0, nullptr};
  const CMApplication* application_ = nullptr;
};

// The difference of `error` a discrepancy row shows next: the request's second counter
// walks the error's differences, set to the first when the error gives its first row
// (`fresh`, cleared here). Null when its differences are done or the request has no
// configuration to name them with.
const CMAttributeError* zeb_CurrentDifference(ZebWorkArea& wa, const CMDefError& error, bool& fresh);
