/*
 * Drives an expat parser and turns its C callbacks into calls on a Handler. Text enters through
 * feed and finish, which share parse; expat then calls the static functions with the stream as
 * user data, and guarded passes the event on. A handler's exception, a refusal or stop() ends the
 * reading through the shared stopped_ flag, while thrown_ and error_ carry the reason back to
 * parse, which rethrows or answers false.
 */
#include "host/xml_stream.h"

#include <expat.h>

#include <utility>

namespace zebhost {

namespace {

XML_Parser parserOf(void* parser) { return static_cast<XML_Parser>(parser); }

int XMLCALL refuseExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  return XML_STATUS_ERROR;
}

}  // namespace

XmlStream::XmlStream(Handler& handler) : parser_(XML_ParserCreate("UTF-8")), handler_(handler) {
  XML_Parser parser = parserOf(parser_);
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, &XmlStream::onStart, &XmlStream::onEnd);
  XML_SetCharacterDataHandler(parser, &XmlStream::onText);
  // Parameter entities are never expanded, and a general external entity fails the parse through
  // refuseExternalEntity.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetExternalEntityRefHandler(parser, &refuseExternalEntity);
  XML_SetStartDoctypeDeclHandler(parser, [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    onRefused(self, "document type declaration");
  });
  XML_SetEntityDeclHandler(parser, [](void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                      const XML_Char*, const XML_Char*, const XML_Char*) {
    onRefused(self, "entity declaration");
  });
}

XmlStream::~XmlStream() { XML_ParserFree(parserOf(parser_)); }

// An exception must not unwind through expat's C frames, so it is kept here and parse throws it
// again. The stopped_ test is needed because expat may still deliver some callbacks after
// XML_StopParser.
template <class Call>
void XmlStream::guarded(Call call) {
  if (stopped_) return;
  try {
    call();
  } catch (...) {
    thrown_ = std::current_exception();
    stop();
  }
}

void XmlStream::onStart(void* self, const char* name, const char** attributes) {
  auto* stream = static_cast<XmlStream*>(self);
  stream->guarded([&] { stream->handler_.startElement(name, attributes); });
}

void XmlStream::onEnd(void* self, const char* name) {
  auto* stream = static_cast<XmlStream*>(self);
  stream->guarded([&] { stream->handler_.endElement(name); });
}

void XmlStream::onText(void* self, const char* data, int length) {
  auto* stream = static_cast<XmlStream*>(self);
  stream->guarded([&] { stream->handler_.text(data, static_cast<std::size_t>(length)); });
}

void XmlStream::onRefused(void* self, const char* what) {
  auto* stream = static_cast<XmlStream*>(self);
  stream->error_ = what;
  stream->stop();
}

std::int64_t XmlStream::offset() const {
  XML_Parser parser = parserOf(parser_);
  const std::int64_t at = XML_GetCurrentByteIndex(parser);
  if (at < 0) return 0;
  // The count is that of the event being reported; none once the text is refused.
  const int count = error_.empty() ? XML_GetCurrentByteCount(parser) : 0;
  // A 5-byte tag starting at byte 10 gives 10 + 5 - 1 = 14, its last byte.
  return count > 0 ? at + count - 1 : at;
}

void XmlStream::stop() {
  if (stopped_) return;
  stopped_ = true;
  XML_StopParser(parserOf(parser_), XML_FALSE);
}

bool XmlStream::feed(std::string_view text) { return parse(text, false); }

bool XmlStream::finish(std::string_view text) { return parse(text, true); }

bool XmlStream::parse(std::string_view text, bool last) {
  if (stopped_ && !thrown_) return false;
  const XML_Status status =
      XML_Parse(parserOf(parser_), text.data(), static_cast<int>(text.size()), last ? XML_TRUE : XML_FALSE);
  // The exchange empties thrown_, so the exception surfaces once; stopped_ stays set and later
  // calls answer false.
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  if (status == XML_STATUS_OK && !stopped_) return true;
  stopped_ = true;
  if (error_.empty()) {
    const XML_Error code = XML_GetErrorCode(parserOf(parser_));
    // An aborted parse was stopped on purpose, so error_ stays empty after a handler's stop(). A
    // refusal has already set its own words, which the outer test keeps.
    if (code != XML_ERROR_ABORTED) error_ = XML_ErrorString(code);
  }
  return false;
}

}  // namespace zebhost
