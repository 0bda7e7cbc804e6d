#pragma once
// Value checks: the building blocks with which item classes and applications validate
// attribute values. Each answers 1 for true and 0 for false; each looks at the first
// value of an attribute only. Free functions without state, safe from any thread.

#include "objectmodel/attribute.h"

// The first value reads as a number (digits and '-' only; the empty value counts).
int isNumeric(const CMAttribute& attribute);
// The first value is a number and low <= value <= high.
int isInRange(const CMAttribute& attribute, int low, int high);
// The first value is a number equal to one of the `count` values (count 0 gives 0).
int isOneOf(const CMAttribute& attribute, int count, const int* values);
// `value` equals one of the `count` int arguments that follow; a count below 1 gives 0.
int isKeyWord(long value, int count, ...);
// `text` equals one of the words that follow, exactly (case counts); the list ends with
// a null pointer.
int isKeyWord(const char* text, ...);
