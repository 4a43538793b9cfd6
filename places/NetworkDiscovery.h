// The network discovery object: the settings it runs with, two runs with their locks and the
// list of hosts found by the last completed run. It starts nothing by itself.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>
#include "platform/text.h"

struct TNetworkSettings {
  int32_t NumThMin = 0;
  int32_t NumThMax = 0;
  int32_t Port = 0;
  int32_t TimeoutMin = 0;
  int32_t TimeoutMax = 0;
  int32_t CMin = 0;
  int32_t CMax = 0;
  bool Enabled = false;
};

class TNetworkDiscovery {
 public:
  explicit TNetworkDiscovery(const TNetworkSettings& settings) : settings_(settings) {}
  const TNetworkSettings& Settings() const { return settings_; }
  // The hosts of the last completed run.
  std::vector<UnicodeString> Completed() const {
    std::lock_guard<std::mutex> g(completedLock_);
    return completed_;
  }
  void SetCompleted(std::vector<UnicodeString> hosts) {
    std::lock_guard<std::mutex> g(completedLock_);
    completed_ = std::move(hosts);
  }

 private:
  TNetworkSettings settings_;
  // One lock per run (the name enumeration and the address scan).
  std::mutex enumLock_;
  std::mutex scanLock_;
  mutable std::mutex completedLock_;
  std::vector<UnicodeString> completed_;
};

// The one network discovery object; null before the start-up step and after the close-down.
extern TNetworkDiscovery* NetworkDiscovery;

// The logged start-up step that makes it from the settings record.
void PrepareNetServStep1(int32_t& stepCounter);
void DestroyNetworkDiscovery();
