/*
 * Turns attribute text into AttributeText records and back. readAttributes finds each attribute's
 * closing '>', has fields() split the inside and checks the stated count; makeAttribute builds one
 * from plain values, and mergeAttributes replaces by key. Writing joins the kept text instead of
 * rebuilding it from the values, so an attribute that was read goes out unchanged.
 */
#include "host/agentsim/attribute_text.h"

#include <algorithm>
#include <cctype>

namespace zebhost::agentsim {
namespace {

bool isNumber(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Splits "number;applType;count;v1;v2;...;" into its fields, a doubled ';' read as one
// inside a field; every field ends with its ';'.
std::optional<std::vector<std::string>> fields(std::string_view inner) {
  std::vector<std::string> out;
  std::string field;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    // Doubling is looked for from the fourth field on, so the ';' after the count stays an end
    // even when an empty value follows: "5;1;1;;" gives one empty value, while "5;1;1;a;;b;" gives
    // the value "a;b".
    if (c == ';' && i + 1 < inner.size() && inner[i + 1] == ';' && out.size() >= 3) {
      field += ';';
      ++i;
    } else if (c == ';') {
      out.push_back(std::move(field));
      field.clear();
    } else if (c == '>' && i + 1 < inner.size() && inner[i + 1] == '>') {
      field += '>';
      ++i;
    } else {
      field += c;
    }
  }
  if (!field.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<AttributeText>> readAttributes(std::string_view text) {
  std::vector<AttributeText> attributes;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) return attributes;
    if (text[i] != '<') return std::nullopt;
    std::size_t end = i + 1;
    // A '>' followed by another is a doubled one inside a value, not the end.
    while (end < text.size() && !(text[end] == '>' && (end + 1 == text.size() || text[end + 1] != '>'))) {
      end += text[end] == '>' ? 2 : 1;
    }
    if (end >= text.size()) return std::nullopt;
    const std::string_view inner = text.substr(i + 1, end - i - 1);
    const std::optional<std::vector<std::string>> parts = fields(inner);
    // The size test comes before the subtraction, which would wrap below three fields. The count
    // is compared as text, so "5;1;02;a;b;" is refused although two values follow.
    if (!parts || parts->size() < 3 || !isNumber((*parts)[0]) || !isNumber((*parts)[1]) ||
        (*parts)[2] != std::to_string(parts->size() - 3)) {
      return std::nullopt;
    }
    AttributeText attribute;
    attribute.text = std::string(inner);
    attribute.key = (*parts)[0] + ";" + (*parts)[1];
    attribute.values.assign(parts->begin() + 3, parts->end());
    attributes.push_back(std::move(attribute));
    i = end + 1;
  }
}

std::string writeAttributes(const std::vector<AttributeText>& attributes) {
  std::string out;
  for (const AttributeText& attribute : attributes) out += "<" + attribute.text + ">";
  return out;
}

AttributeText makeAttribute(const std::string& key, std::vector<std::string> values) {
  AttributeText attribute;
  attribute.key = key;
  attribute.text = key + ";" + std::to_string(values.size()) + ";";
  for (const std::string& value : values) {
    for (const char c : value) {
      attribute.text += c;
      if (c == ';' || c == '>') attribute.text += c;
    }
    attribute.text += ';';
  }
  // Moved last, because the count and the loop above still read the values.
  attribute.values = std::move(values);
  return attribute;
}

// A key that comes twice in `changes` ends up once, with its last value, since the second finds
// what the first has put in.
void mergeAttributes(std::vector<AttributeText>& attributes, std::vector<AttributeText> changes) {
  for (AttributeText& changed : changes) {
    const auto old = std::find_if(attributes.begin(), attributes.end(),
                                  [&](const AttributeText& a) { return a.key == changed.key; });
    if (old != attributes.end()) {
      *old = std::move(changed);
    } else {
      attributes.push_back(std::move(changed));
    }
  }
}

}  // namespace zebhost::agentsim
