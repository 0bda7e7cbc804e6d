#pragma once
// XmlStream: a streaming XML reader over the expat library, fed text piece by piece (the
// pieces need not end at a tag), that calls its handler for every start tag with its
// attributes, every end tag and every piece of element data, entities of XML 1.0 and
// character references decoded. It reads text only: a document type declaration, an
// entity declaration or a reference to an external entity refuses the text, and nothing
// outside the text is ever loaded. Input is UTF-8. One object per document; used by one
// thread at a time.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace zebhost {

class XmlStream {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // `attributes` holds name and value in turn, ended by a null.
    virtual void startElement(const char* name, const char** attributes) = 0;
    virtual void endElement(const char* name) = 0;
    virtual void text(const char* data, std::size_t length) = 0;
  };

  explicit XmlStream(Handler& handler);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Reads the next piece of the text: true while it is well-formed and no handler
  // stopped the reading; afterwards every call answers false. An exception a handler
  // throws ends the reading and is thrown here again, never through the parser.
  bool feed(std::string_view text);
  // Reads the last piece of the text: true when the whole text was well-formed, no tag,
  // comment or element left open and no handler stopped the reading; afterwards every
  // call answers false.
  bool finish(std::string_view text);
  // From inside a handler: the reading ends, feed answers false.
  void stop();
  // Why the reading ended (the parser's own words), empty while it goes on.
  const std::string& error() const { return error_; }
  // Where in all the text fed so far, counted in bytes from 0, the reader is: inside a
  // handler the last byte of the tag or data it reports, once the text is refused the
  // byte it was refused at. A caller that feeds many lines at once finds by it the line
  // to blame.
  std::int64_t offset() const;

 private:
  static void onStart(void* self, const char* name, const char** attributes);
  static void onEnd(void* self, const char* name);
  static void onText(void* self, const char* data, int length);
  static void onRefused(void* self, const char* what);
  template <class Call>
  void guarded(Call call);
  bool parse(std::string_view text, bool last);

  void* parser_;  // the library's parser
  Handler& handler_;
  bool stopped_ = false;
  std::string error_;
  std::exception_ptr thrown_;
};

}  // namespace zebhost
