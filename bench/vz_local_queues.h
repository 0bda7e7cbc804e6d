/*
 * Supplies one fixed table of attribute numbers with text values, and a function that turns the
 * table into an attribute set for a numbered queue. The table is built once and shared, while each
 * call of the filling function creates new attributes for the caller's set. Some callers use only
 * the table: one joins its entries into the text of a default queue, another walks it to look up
 * each number in a set filled from it. That lookup uses its result unchecked, so the filling
 * function must not leave out an entry.
 */
#pragma once
// The local queue the queue-manager benchmarks write and read: every number of its
// command's output order with a value of the kind it takes, and the set of queue q
// (its description numbered, so that no two commands are alike).

#include <string>
#include <utility>
#include <vector>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"

namespace zebbench {

// Built on the first call and then only read; callers get a reference to the one vector, which
// lives until the program ends. Being inline, the function shares that vector between all source
// files that include it.
inline const std::vector<std::pair<short, std::string>>& vzFullLocalQueue() {
  // Values are held as text even where they are numbers, such as "-3", because they are set
  // through strings. No number occurs twice. The queue's name (2016) is not in the table: callers
  // pass it to the writer or add it to the item's text themselves.
  static const std::vector<std::pair<short, std::string>> attributes = {{6, "5"},
                                                                        {5, "1"},
                                                                        {2013, "Payroll input"},
                                                                        {10, "0"},
                                                                        {2019, "PAY.BACKOUT"},
                                                                        {22, "3"},
                                                                        {4, "2"},
                                                                        {34, "0"},
                                                                        {9, "0"},
                                                                        {57, "1"},
                                                                        {2008, "PAY.INIT"},
                                                                        {15, "5000"},
                                                                        {13, "4194304"},
                                                                        {16, "1"},
                                                                        {8, "1"},
                                                                        {23, "1"},
                                                                        {24, "0"},
                                                                        {78, "0"},
                                                                        {2012, "PAY.PROC"},
                                                                        {40, "80"},
                                                                        {41, "20"},
                                                                        {43, "1"},
                                                                        {44, "0"},
                                                                        {42, "1"},
                                                                        {46, "0"},
                                                                        {54, "999999999"},
                                                                        {21, "999999999"},
                                                                        {45, "1"},
                                                                        {3583, "SYSTEM"},
                                                                        {2023, "trigger data"},
                                                                        {29, "1"},
                                                                        {26, "0"},
                                                                        {28, "1"},
                                                                        {12, "0"},
                                                                        {2029, "CLUSTER1"},
                                                                        {2030, "CLUSNL1"},
                                                                        {61, "0"},
                                                                        {3568, "1"},
                                                                        {3569, "APP1"},
                                                                        {3570, "1"},
                                                                        {96, "0"},
                                                                        {123, "-3"},
                                                                        {134, "-3"},
                                                                        {128, "-3"},
                                                                        {98, "-3"},
                                                                        {95, "0"}};
  return attributes;
}

// The attributes of queue `q`, keyed by bare numbers as the writer takes them.
inline void fillVZLocalQueue(CMAttributeSet& set, int q) {
  for (const auto& [number, value] : vzFullLocalQueue()) {
    // The 0 gives the attribute its bare number as key, where the attributes of items in the other
    // benchmarks are made with 1. The pointer goes to the set, and nothing here keeps or deletes
    // it.
    auto* attribute = new CMAttribute(number, 0);
    // Only 2013 depends on the queue: for q = 7 it becomes "Payroll input 7", while 15 stays
    // "5000" for every queue. The text therefore grows slightly with the digits of q, from 15
    // characters at 0 to 18 at 9999.
    attribute->setValue(number == 2013 ? value + " " + std::to_string(q) : value);
    set.insert(attribute);
  }
}

}  // namespace zebbench
