// One search run: the records its pools and items read.
#pragma once
#include <cstdint>
#include <memory>

#include "scan/Criteria.h"
#include "scan/ForceSimilarity.h"
#include "scan/ScanParams.h"

class TWpd;

class TScan {
 public:
  TScan(const sScanParams& params, const sCriteria& criteria) : Params(params), Criteria(criteria) {}
  TScan(const TScan&) = delete;
  TScan& operator=(const TScan&) = delete;

  // Read-only once the search exists.
  sScanParams Params;
  sCriteria Criteria;
  // The forced pairs loaded when the search was created; none while not loaded.
  std::unique_ptr<TForceSimilarityList> ForceSimilarity;
  // The search's own portable-device manager, where its device objects are found; none while
  // the search has not made it.
  std::shared_ptr<TWpd> Wpd;
  // The order of items inside a group: -17 to 17, the sign the direction.
  int32_t ItemOrder = 0;
};
