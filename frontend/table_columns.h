#pragma once
// A client table's columns, declared once: one line per column in an X-list macro next to
// the table's row makes both the row member and the entry in the table class's constexpr
// list `kColumns`, so the two cannot drift apart. The list holds the output columns that
// follow the three every row begins with, in the order clients see them. A column names
// the row member it is read from (its offset and size; a ZebInteger member is an integer
// column, a ZebText<N> a text column whose N bytes include its NUL) and says whether
// clients filter on it. The binding the work area gets, the catalogue the SQL front
// serves and the copy of the filter values into the row are all made from that list, so
// they cannot disagree. Adding a column: one line in the X-list, at the place its member
// takes in the row (member, type, name as clients see it, then optionally its use and
// the name clients filter it under):
//
//   #define ZEB_NAVIGATION_COLUMNS(COLUMN)  (every line but the last ends in a backslash)
//     COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)  /* as received */
//     COLUMN(leaf, ZebInteger, "LEAF")                             /* 1 when a leaf */
//
//   struct ZebNavigationRow {
//     ZebRowHeader header;
//     ZEB_NAVIGATION_COLUMNS(ZEB_ROW_MEMBER)
//   };
//   ...
//     static constexpr ZebColumn kColumns[] = {ZEB_NAVIGATION_COLUMNS(ZEB_COLUMN_ENTRY)};
//
// A comment in the X-list is a /* */ one: a // comment would swallow the line's backslash.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "host/sqlfront/sql_types.h"

enum class ZebColumnUse : std::uint8_t {
  kOutput,    // written by the table
  kIndex,     // also an index column: clients filter on it, and its value starts the row
  kFullText,  // a text that may fill every byte of its member, with no NUL
};

struct ZebColumn {
  const char* name = nullptr;  // as clients see it
  std::uint32_t offset = 0;    // of the member in the row
  std::uint32_t size = 0;      // bytes of the member
  std::uint16_t sqlType = 0;
  ZebColumnUse use = ZebColumnUse::kOutput;
  // An index column that clients filter under another name than the column's.
  const char* filterName = nullptr;

  constexpr bool isIndex() const { return use == ZebColumnUse::kIndex; }
  constexpr const char* indexName() const { return filterName != nullptr ? filterName : name; }
  // The longest value: 4 for an integer, the characters of a text.
  constexpr std::uint32_t valueLength() const {
    if (sqlType == zebhost::sqltype::kInteger) return 4;
    return use == ZebColumnUse::kFullText ? size : size - 1;
  }
};

// The SQL type of a row member: 4-byte integers and NUL-terminated texts only.
template <typename Member>
constexpr std::uint16_t zeb_SqlTypeOf() {
  if constexpr (std::is_same_v<Member, std::int32_t>) {
    return zebhost::sqltype::kInteger;
  } else {
    static_assert(std::is_array_v<Member> && std::is_same_v<std::remove_extent_t<Member>, char>,
                  "a column is a std::int32_t or a char array");
    return zebhost::sqltype::kNulText;
  }
}

// The member types a column may have.
template <std::size_t N>
using ZebText = char[N];  // a text column of N bytes, its NUL included
using ZebInteger = std::int32_t;

// What one line of a table's X-list, COLUMN(member, type, name[, use[, filterName]]),
// makes: the row member, and the list entry (in a table class, whose row type is Row).
#define ZEB_ROW_MEMBER(member, type, ...) type member;
#define ZEB_COLUMN_ENTRY(member, type, name, ...) \
  ZebColumn{name, ZEB_MEMBER(Row, member) __VA_OPT__(, ) __VA_ARGS__},

// Offset, size and type of a row member, as a ZebColumn takes them after its name.
#define ZEB_MEMBER(Row, member)                      \
  static_cast<std::uint32_t>(offsetof(Row, member)), \
      static_cast<std::uint32_t>(sizeof(Row::member)), zeb_SqlTypeOf<decltype(Row::member)>()

// The work-area position of the index column filtered as `name`: PRB_ACT and USER_HNDL
// are 0 and 1, a table's own follow in list order. A name that is no index column of the
// list does not compile.
template <std::size_t N>
consteval int zeb_IndexPosition(const ZebColumn (&columns)[N], std::string_view name) {
  int position = 2;
  for (const ZebColumn& column : columns) {
    if (!column.isIndex()) continue;
    if (name == column.indexName()) return position;
    ++position;
  }
  throw "no index column of that name";
}

// The columns every row begins with (PRB_ACT and USER_HNDL are index columns), then the
// table's own.
std::span<const ZebColumn> zeb_CommonColumns();
