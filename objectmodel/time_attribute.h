#pragma once
// The attribute of a time as CMTime::getAttr writes it, kept on each thread for the last
// time and key asked: a thread that stamps thousands of items within one second (an
// import) makes the value once instead of once per item. The answer is shared: it stays
// valid for its holder whatever the thread asks next.

#include <memory>

class CMAttribute;
class CMAttributeKey;
class CMTime;

// An attribute of `key` whose one value is `time` in its attribute value form in the
// zone of the moment.
std::shared_ptr<const CMAttribute> timeAttributeOf(const CMTime& time, const CMAttributeKey& key);
