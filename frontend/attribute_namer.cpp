/*
 * Finds the application that can name an attribute, asks it for the display texts, and steps
 * discrepancy rows through an error's differences. The application is settled once at
 * construction, so one namer can describe both the old and new value of a key. The walk keeps its
 * place in the work area between calls.
 */
#include "frontend/attribute_namer.h"

#include <cstddef>
#include <cstdint>

#include "manager/application_registry.h"
#include "manager/client_port.h"
#include "frontend/work_area.h"
#include "objectmodel/attribute.h"
#include "objectmodel/def_error.h"

ZebAttributeNamer::ZebAttributeNamer(CMClientPort& configuration, const CMAttribute& attribute) {
  const int id = attribute.getAttrApplType();
  if (id != 0) application_ = configuration.applicationRegistry().findApplication(id);
  // Reached for id 0 and for an unregistered id. The pointer then aims into this very object.
  if (application_ == nullptr) application_ = &framework_;
}

void ZebAttributeNamer::describe(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                                 std::int32_t* nameId, std::int32_t* valueId) const {
  int nameMessage = 0;
  int valueMessage = 0;
  application_->getCharAttribute(attribute, name, nameSize, value, valueSize, &nameMessage, &valueMessage, 0);
  if (nameId != nullptr) *nameId = nameMessage;
  if (valueId != nullptr) *valueId = valueMessage;
}

const CMAttributeError* zeb_CurrentDifference(ZebWorkArea& wa, const CMDefError& error, bool& fresh) {
  const CMAttributeErrorSet& differences = *error.getAttributeErrorSet();
  if (fresh) {
    fresh = false;
    wa.secondTotal = static_cast<std::int32_t>(differences.entries());
    wa.secondCounter = 0;
  }
  // The counter is read, not advanced, so repeating the call gives the same difference. With 3
  // differences, counter 2 gives the last and 3 gives null.
  if (wa.secondCounter >= wa.secondTotal || wa.configuration == nullptr) return nullptr;
  return differences.at(static_cast<std::size_t>(wa.secondCounter));
}
