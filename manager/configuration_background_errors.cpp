// The configuration's background errors: the queue decides what is kept; the
// background role answers for the calling thread; the configuration keeps unread errors
// as items of object type 38 across a restart.

#include "manager/configuration.h"
#include "manager/saved_background_error.h"

CMReturnCode CMConfiguration::saveBackgroundErrors() {
  CMSavedBackgroundErrorStore store(*this);
  return backgroundErrors_.saveBackgroundErrors(store);
}
