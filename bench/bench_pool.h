// A pool that holds groups and runs nothing: the benchmarks fill it themselves.
#pragma once
#include "scan/GroupPool.h"

class TBenchPool : public nsScan::TGroupPool {
 public:
  using TGroupPool::TGroupPool;
  void StartScan() override {}
  void AbortScan() override {}
  void PauseScan() override {}
  void ResumeScan() override {}
};
