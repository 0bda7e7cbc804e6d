/*
 * Takes one statement through plan, request, markers, open, fetches and release, and turns
 * whatever happens into lines of text that a test can compare. Refused plans and opens become
 * lines too, while other unexpected statuses are reported as test failures without leaving the
 * function.
 */
#include "tests/support/sql_engine_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zebtest {

namespace {

// The marker's described type decides the form: integers are parsed from the text, and std::stoi
// throws if it holds no number. The null indicator is cleared first, so a marker is never sent as
// null.
void setMarker(zebhost::SqlVariable& marker, const std::string& value) {
  *marker.nullIndicator = 0;
  if (zebhost::sqltype::isInteger(marker.type)) {
    const std::int32_t n = std::stoi(value);
    std::memcpy(marker.data, &n, sizeof n);
    marker.length = 4;
    return;
  }
  // The configuration cuts its texts by the marker's length; a test that does not is wrong.
  EXPECT_LE(value.size(), marker.maxLength) << value;
  // The check above does not stop the run, so the copy is still held to the marker's room.
  const std::size_t n = std::min<std::size_t>(value.size(), marker.maxLength);
  std::memcpy(marker.data, value.data(), n);
  marker.length = static_cast<std::uint16_t>(n);
}

std::string rowText(const zebhost::SqlDescriptor& columns) {
  std::string text;
  for (std::uint16_t i = 0; i < columns.used; ++i) {
    const zebhost::SqlVariable& column = columns.variables[i];
    if (i != 0) text += "|";
    // Tested before the type, since a null has no value to read. A row of 7, null and "AB" becomes
    // "7|-|AB".
    if (*column.nullIndicator < 0) {
      text += "-";
    } else if (zebhost::sqltype::isInteger(column.type)) {
      std::int32_t n = 0;
      std::memcpy(&n, column.data, sizeof n);
      text += std::to_string(n);
    } else {
      text += std::string(static_cast<const char*>(column.data), column.length);
    }
  }
  return text;
}

}  // namespace

std::vector<std::string> runSqlStatement(zebhost::SqlEngine& engine, zebhost::SqlHandle path, const std::string& text,
                                         const std::vector<std::string>& markers,
                                         std::vector<zebhost::SqlVariable>* inputOut) {
  zebhost::SqlHandle plan;
  zebhost::SqlHandle request;
  zebhost::SqlHandle output;
  zebhost::SqlDescriptor* input = nullptr;
  zebhost::SqlDescriptor* columns = nullptr;
  std::vector<std::string> out;
  if (const int status = engine.createPlan(path, text.c_str(), &plan); status != zebhost::kSqlOk) {
    // No request exists yet, so there is nothing to close or release.
    return {"plan " + std::to_string(status)};
  }
  EXPECT_EQ(engine.createRequest(path, &request, 1, &plan, &output), zebhost::kSqlOk);
  EXPECT_EQ(engine.describeInput(request, &input), zebhost::kSqlOk);
  EXPECT_EQ(input->used, markers.size());
  // A count mismatch has only been reported, so the loop stops at the shorter of the two.
  for (std::size_t i = 0; i < markers.size() && i < input->used; ++i) setMarker(input->variables[i], markers[i]);
  // Taken once the markers are set and before the open, so the caller gets them even if the open
  // is refused.
  if (inputOut != nullptr) inputOut->assign(input->variables, input->variables + input->used);
  if (const int status = engine.open(request, input); status != zebhost::kSqlOk) {
    out.push_back("open " + std::to_string(status));
  } else {
    EXPECT_EQ(engine.describeOutput(output, &columns), zebhost::kSqlOk);
    // Bounded: a reply that never ends fails the test instead of hanging it.
    for (int fetches = 0; fetches < 100; ++fetches) {
      const int status = engine.fetch(output, columns);
      if (status == zebhost::kSqlEndOfData) break;
      // Each such fetch adds its line and uses up one of the 100 turns.
      if (status == zebhost::kSqlNotReady) {
        out.push_back("302");
        continue;
      }
      EXPECT_EQ(status, zebhost::kSqlOk);
      if (status != zebhost::kSqlOk) break;
      out.push_back(rowText(*columns));
    }
    EXPECT_EQ(engine.close(request), zebhost::kSqlOk);
  }
  // Reached after a refused open as well; the request goes before the plan it was made from.
  engine.release(request);
  engine.release(plan);
  return out;
}

}  // namespace zebtest
