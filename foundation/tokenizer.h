#pragma once
// ZEB_Tokenizer: walks a text token by token; the caller may read and move the position.
// Owns its own copy of the text, which never changes, so tokens (views into it) stay
// valid as long as the tokenizer lives. No lock: one thread at a time.
//
// A token is a ZEB_SubString: std::nullopt is the null substring (the end of the text,
// or a start that is not inside the text), distinct from an empty view into the text.

#include <optional>
#include <string>
#include <string_view>

using ZEB_SubString = std::optional<std::string_view>;

class ZEB_Tokenizer {
 public:
  explicit ZEB_Tokenizer(const std::string& text);
  // The copy has the same text and the same position, taken into its own copy of the text.
  ZEB_Tokenizer(const ZEB_Tokenizer& other);
  ZEB_Tokenizer& operator=(const ZEB_Tokenizer& other);

  // The next run of characters that are not in `delimiters`; null at the end of the text.
  // The delimiter after a token is not consumed.
  ZEB_SubString operator()(const char* delimiters);
  // Blank, tab and line feed.
  ZEB_SubString operator()();

  // The position in the text; null before the first token. After the last token it may
  // stand one past the end of the text.
  const char* getPos() const { return position_; }
  // Moves the position forward to `position`, never back and never past the end of the
  // text (a pointer outside the text is held to its nearer end). Answers the new position.
  const char* setPos(const char* position);
  // `length` characters of the text from `start`, cut at the end of the text; null when
  // `start` does not point into the text.
  ZEB_SubString getString(const char* start, unsigned length) const;

 private:
  const char* begin() const { return text_.data(); }
  const char* end() const { return text_.data() + text_.size(); }

  std::string text_;
  const char* position_ = nullptr;
};
