// The screens' and messages' view of the parameter store: records of the
// record files and tags of the main bag.
#pragma once

#include "molvex/ui/param_records.h"

class TStoreParamRecords : public IParamRecords {
 public:
  bool FindRecord(uint32_t parent, uint32_t id, size_t max, std::vector<uint8_t>& items) override;
  std::vector<std::vector<uint8_t>> Records(uint32_t parent) override;
  bool FindMainTag(uint32_t tag, std::vector<uint8_t>& value) override;
};
