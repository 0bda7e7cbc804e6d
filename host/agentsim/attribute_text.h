#pragma once
// The configuration's attribute text as a simulated agent reads it: attributes written
// "<number;applType;count;value;...;>", ';' and '>' inside values doubled. The agent
// keeps an actual resource's attributes as these texts and only needs to find them by
// key, read a request's values and merge a change; the configuration's own attribute
// classes live above the host layer and are not used here. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zebhost::agentsim {

// One attribute: its text between '<' and '>' (doubled characters kept), its key
// "number;applType" and its values with the doubling undone.
struct AttributeText {
  std::string text;
  std::string key;
  std::vector<std::string> values;
};

// The attributes of an attribute-set text in order; nullopt when the text is not a run
// of well-formed attributes (blanks around and between them are allowed).
std::optional<std::vector<AttributeText>> readAttributes(std::string_view text);

// The set's text form again, attribute by attribute.
std::string writeAttributes(const std::vector<AttributeText>& attributes);

// An attribute of key "number;applType" with these values, ';' and '>' doubled in them.
AttributeText makeAttribute(const std::string& key, std::vector<std::string> values);

// Sets each attribute of `changes` in `attributes`: a changed one takes its old one's
// place, a new one goes at the end.
void mergeAttributes(std::vector<AttributeText>& attributes, std::vector<AttributeText> changes);

}  // namespace zebhost::agentsim
