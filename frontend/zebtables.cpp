/*
 * Describes a table's index and output columns to a work area and gives the row objects built over
 * that area their default behaviour. A binding is assembled once from a column list, together with
 * a ready-written image, and is copied into a work area that holds a different one. The base row
 * operations then go through setIndexValues, which moves index values from the area's slots into
 * the row, sets the action and binds the session; copyToRow hands the row back to the area. Column
 * order and slot offsets must therefore agree between binding, work area and row.
 */
#include "frontend/zebtables.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/return_codes.h"
#include "frontend/locator.h"
#include "host/sqlfront/table_probe.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

constexpr std::size_t kSlotAlignment = 8;

// Integer division does the rounding: 13 becomes (13 + 7) / 8 * 8 = 16, while 16 stays 16 and 0
// stays 0.
std::size_t roundUp(std::size_t n) { return (n + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment; }

}  // namespace

// The offsets are taken within ZebRowHeader yet hold for a whole row, because the header is the
// row's first member. The order matters: setIndexValues reads slot 0 as PRB_ACT and slot 1 as
// USER_HNDL.
std::span<const ZebColumn> zeb_CommonColumns() {
  static constexpr ZebColumn kCommon[] = {
      {"PRB_ACT", ZEB_MEMBER(ZebRowHeader, PRB_ACT), ZebColumnUse::kIndex},
      {"USER_HNDL", ZEB_MEMBER(ZebRowHeader, USER_HNDL), ZebColumnUse::kIndex},
      {"STATUS", ZEB_MEMBER(ZebRowHeader, status)},
  };
  return kCommon;
}

std::uint32_t ZebTableBinding::slotCapacity(const ZebIndexColumn& column) {
  // A text slot needs one byte beyond the longest value for its NUL; an integer needs none.
  if (column.sqlType == probe::kTextType) return std::max(kZebIndexSlotSize, column.length + 1);
  return std::max(kZebIndexSlotSize, column.length);
}

std::size_t ZebTableBinding::workAreaSize() const {
  if (imageWorkAreaSize != 0) return imageWorkAreaSize;
  // This sum must follow the layout writeTo uses: fixed part, rounded row copy, then slots spaced
  // by their rounded capacities. If the two drift apart, the last slots fall outside the allocated
  // area.
  std::size_t size = sizeof(ZebWorkArea) + roundUp(rowSize);
  for (const ZebIndexColumn& column : index) size += roundUp(slotCapacity(column));
  return size;
}

const ZebTableBinding& ZebTableBinding::common() {
  static const ZebTableBinding binding = withCommonColumns({}, {}, sizeof(ZebRowHeader));
  return binding;
}

ZebTableBinding ZebTableBinding::withCommonColumns(std::vector<ZebIndexColumn> index,
                                                   std::vector<ZebOutputColumn> output, std::size_t rowSize) {
  ZebTableBinding binding;
  // The base copies the common index values itself (setIndexValues): no row member here.
  for (const ZebColumn& column : zeb_CommonColumns()) {
    if (column.isIndex()) binding.index.push_back({column.indexName(), column.sqlType, column.valueLength()});
    binding.output.push_back({column.offset, column.size, column.sqlType});
  }
  binding.index.insert(binding.index.end(), index.begin(), index.end());
  binding.output.insert(binding.output.end(), output.begin(), output.end());
  binding.rowSize = rowSize;
  auto image = std::make_shared<ZebWorkArea>();
  // The image pointer is still null here, so writeTo takes its column-by-column path. Both column
  // lists and the row size must be final by now, because the image does not follow later changes
  // to them.
  binding.writeTo(*image);
  binding.image = std::move(image);
  binding.imageWorkAreaSize = binding.workAreaSize();
  return binding;
}

ZebTableBinding ZebTableBinding::ofColumns(std::span<const ZebColumn> columns, std::size_t rowSize) {
  std::vector<ZebIndexColumn> index;
  std::vector<ZebOutputColumn> output;
  for (const ZebColumn& column : columns) {
    output.push_back({column.offset, column.size, column.sqlType});
    if (column.isIndex()) {
      index.push_back({column.indexName(), column.sqlType, column.valueLength(), column.offset, column.size});
    }
  }
  return withCommonColumns(std::move(index), std::move(output), rowSize);
}

void ZebTableBinding::writeTo(ZebWorkArea& wa) const {
  if (image != nullptr) {
    // The names, types, slots and output columns lie together in the work area: one copy.
    wa.indexCount = image->indexCount;
    const auto* first = reinterpret_cast<const unsigned char*>(&image->indexNames);
    const auto* end = reinterpret_cast<const unsigned char*>(&image->outputTypes) + sizeof image->outputTypes;
    std::memcpy(reinterpret_cast<unsigned char*>(&wa.indexNames), first, static_cast<std::size_t>(end - first));
    return;
  }
  const int indexCount = std::min<int>(static_cast<int>(index.size()), kZebMaxIndexColumns);
  wa.indexCount = indexCount;
  std::uint32_t offset = static_cast<std::uint32_t>(sizeof(ZebWorkArea) + roundUp(rowSize));
  for (int i = 0; i < indexCount; ++i) {
    const ZebIndexColumn& column = index[static_cast<std::size_t>(i)];
    std::memset(wa.indexNames[i], 0, kZebIndexNameSize);
    std::strncpy(wa.indexNames[i], column.name, kZebIndexNameSize - 1);
    wa.indexTypes[i] = column.sqlType;
    // Offsets advance in steps of 8 while the capacity stays exact: a capacity of 17 is recorded
    // as 17 but moves the next slot by 24 bytes.
    wa.indexOffsets[i] = offset;
    wa.indexCapacities[i] = slotCapacity(column);
    offset += static_cast<std::uint32_t>(roundUp(wa.indexCapacities[i]));
  }
  const int outputCount = std::min<int>(static_cast<int>(output.size()), kZebMaxOutputColumns);
  wa.outputCount = outputCount;
  for (int i = 0; i < outputCount; ++i) {
    const ZebOutputColumn& column = output[static_cast<std::size_t>(i)];
    wa.outputOffsets[i] = static_cast<std::int32_t>(column.offset);
    wa.outputLengths[i] = static_cast<std::int32_t>(column.length);
    wa.outputTypes[i] = column.sqlType;
  }
}

zebtables::zebtables(ZebWorkArea* wa, int bind, const ZebTableBinding& binding, ZebRowHeader* row)
    : binding_(binding), header_(row) {
  if (bind != 0) {
    // Rows after the first find their binding in place: a thousand bytes less per row.
    if (wa->writtenBinding != &binding) {
      binding.writeTo(*wa);
      // The address alone identifies a binding, so its contents must not change while a work area
      // remembers it.
      wa->writtenBinding = &binding;
    }
    wa->continueFlag = 0;
    wa->requestStatus = CMReturnCode();
  }
  wa->tableObject = this;
}

zebtables::~zebtables() = default;

std::uint32_t zebtables::setStatus(std::uint32_t code, ZebWorkArea* wa) {
  header_->status = static_cast<std::int32_t>(code);
  wa->requestStatus = CMReturnCode(code == 0 ? 0u : cmrc::wideIfBare(code));
  return wa->requestStatus.code();
}

void zebtables::takeStatus(ZebWorkArea* wa) { header_->status = static_cast<std::int32_t>(wa->requestStatus.code()); }

void zebtables::putStatus(std::int32_t value) { header_->status = value; }

void zebtables::copyIndexColumns(const ZebWorkArea& wa) {
  auto* row = reinterpret_cast<unsigned char*>(header_);
  const std::size_t count = std::min<std::size_t>(binding_.index.size(), static_cast<std::size_t>(wa.indexCount));
  for (std::size_t i = 0; i < count; ++i) {
    const ZebIndexColumn& column = binding_.index[i];
    // PRB_ACT and USER_HNDL are added by withCommonColumns without a row size, so they are skipped
    // here and setIndexValues copies them.
    if (column.rowSize == 0) continue;
    unsigned char* member = row + column.rowOffset;
    const int slot = static_cast<int>(i);
    if (column.sqlType == probe::kTextType) {
      // Copies rowSize bytes whatever the text's length, then forces the last one to NUL: a
      // 20-character value in a 9-byte member keeps its first 8 characters.
      std::memcpy(member, wa.indexValue(slot), column.rowSize);
      member[column.rowSize - 1] = '\0';
    } else {
      const std::int32_t value = wa.wasReceived(slot) ? wa.indexInteger(slot) : 0;
      std::memcpy(member, &value, sizeof value);
    }
  }
}

void zebtables::setIndexValues(ZebWorkArea* wa) {
  copyIndexColumns(*wa);
  if (wa->indexCount > 0) header_->PRB_ACT = wa->indexInteger(0);
  if (wa->indexCount > 1) {
    std::memcpy(header_->USER_HNDL, wa->indexValue(1), sizeof header_->USER_HNDL);
    header_->USER_HNDL[sizeof header_->USER_HNDL - 1] = '\0';
  }
  wa->action = header_->PRB_ACT;
  // The session is bound while the action is still the one given. Only afterwards does the
  // statement kind replace kZebActionNone, and the work area's action is then set again to stay
  // equal to the row's.
  zeb_setActiveSession(wa);
  if (binding_.actionFromStatementKind && header_->PRB_ACT == kZebActionNone) {
    header_->PRB_ACT = zeb_ActionFromStatementKind(wa->statementKind);
    wa->action = header_->PRB_ACT;
  }
}

int zebtables::zeb_First(ZebWorkArea* wa) {
  // The call is virtual, so a table's own setIndexValues runs here. A nonzero request status
  // afterwards returns before the counters are reset, leaving them as they were.
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  wa->rowCounter = 0;
  wa->rowTotal = 0;
  return 0;
}

int zebtables::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  return 0;
}

// The qualified call bypasses virtual dispatch: a table that overrides zeb_Select does not thereby
// change its delete, update or other operations, though its setIndexValues override still runs in
// them.
int zebtables::zeb_Delete(ZebWorkArea* wa) { return zebtables::zeb_Select(wa); }
int zebtables::zeb_SelectName(ZebWorkArea* wa) { return zebtables::zeb_Select(wa); }
int zebtables::zeb_SelectNew(ZebWorkArea* wa) { return zebtables::zeb_Select(wa); }
int zebtables::zeb_Update(ZebWorkArea* wa) { return zebtables::zeb_Select(wa); }
int zebtables::zeb_Insert(ZebWorkArea* wa) { return zebtables::zeb_Select(wa); }
int zebtables::zeb_SelectAll(ZebWorkArea* wa) { return zebtables::zeb_Select(wa); }

int zebtables::zeb_ModeOperation(ZebWorkArea* wa, std::int32_t mode) { return zebtables::zeb_Select(wa); }

void zebtables::zeb_MakeEntryCurrent(ZebWorkArea* wa, std::int32_t index) {}

CMConfigItem* zebtables::zeb_ListItem(ZebWorkArea* wa, std::int32_t index) { return nullptr; }

bool zebtables::zeb_ListDone(ZebWorkArea* wa) { return true; }

void zebtables::zeb_Last(ZebWorkArea* wa) {}

void zebtables::copyToRow(ZebWorkArea* wa) const {
  // The smaller size bounds the copy; when the row is shorter, the rest of the row copy keeps its
  // earlier bytes.
  std::memcpy(wa->rowCopy(), header_, std::min<std::size_t>(binding_.rowSize, wa->rowCopySize));
}
