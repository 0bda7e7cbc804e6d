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

std::size_t roundUp(std::size_t n) { return (n + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment; }

}  // namespace

std::uint32_t ZebTableBinding::slotCapacity(const ZebIndexColumn& column) {
  if (column.sqlType == probe::kTextType) return std::max(kZebIndexSlotSize, column.length + 1);
  return std::max(kZebIndexSlotSize, column.length);
}

std::size_t ZebTableBinding::workAreaSize() const {
  if (imageWorkAreaSize != 0) return imageWorkAreaSize;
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
  binding.index = {{"PRB_ACT", probe::kIntegerType, 4}, {"USER_HNDL", probe::kTextType, 16}};
  binding.index.insert(binding.index.end(), index.begin(), index.end());
  binding.output = {
      {offsetof(ZebRowHeader, PRB_ACT), 4, probe::kIntegerType},
      {offsetof(ZebRowHeader, USER_HNDL), sizeof(ZebRowHeader::USER_HNDL), probe::kTextType},
      {offsetof(ZebRowHeader, status), 4, probe::kIntegerType},
  };
  binding.output.insert(binding.output.end(), output.begin(), output.end());
  binding.rowSize = rowSize;
  auto image = std::make_shared<ZebWorkArea>();
  binding.writeTo(*image);
  binding.image = std::move(image);
  binding.imageWorkAreaSize = binding.workAreaSize();
  return binding;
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

void zebtables::setIndexValues(ZebWorkArea* wa) {
  if (wa->indexCount > 0) header_->PRB_ACT = wa->indexInteger(0);
  if (wa->indexCount > 1) {
    std::memcpy(header_->USER_HNDL, wa->indexValue(1), sizeof header_->USER_HNDL);
    header_->USER_HNDL[sizeof header_->USER_HNDL - 1] = '\0';
  }
  wa->action = header_->PRB_ACT;
  zeb_setActiveSession(wa);
}

int zebtables::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 4;
  wa->rowCounter = 0;
  wa->rowTotal = 0;
  return 0;
}

int zebtables::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  return 0;
}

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
  std::memcpy(wa->rowCopy(), header_, std::min<std::size_t>(binding_.rowSize, wa->rowCopySize));
}
