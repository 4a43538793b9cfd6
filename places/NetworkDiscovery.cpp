/*
 * Copies the network values of the settings record into a TNetworkSettings and replaces the global
 * discovery object with one built from them.
 */
#include "places/NetworkDiscovery.h"

#include "foundation/Logs.h"
#include "settings/RegistrySettings.h"

TNetworkDiscovery* NetworkDiscovery = nullptr;

void PrepareNetServStep1(int32_t& stepCounter) {
  const int32_t n = ++stepCounter;
  LogIfPresent(u"InitExe", __LINE__, u"PrepareNetServStep1", u"Begin Step " + IntToStr(n), LOG_INIT);
  const TRegistrySettings& r = RegistrySettings;
  TNetworkSettings s;
  s.NumThMin = r.NumThMin;
  s.NumThMax = r.NumThMax;
  s.Port = r.Port;
  s.TimeoutMin = r.TimeoutMin;
  s.TimeoutMax = r.TimeoutMax;
  s.CMin = r.CMin;
  s.CMax = r.CMax;
  // Fixed here, not read from the settings record: hosts without a name are not listed.
  s.NamedHostsOnly = 1;
  // The destructor waits for the old object's scan threads before the new one is made.
  delete NetworkDiscovery;
  NetworkDiscovery = new TNetworkDiscovery(s);
  LogIfPresent(u"InitExe", __LINE__, u"PrepareNetServStep1", u"End Step " + IntToStr(stepCounter), LOG_INIT);
}

void DestroyNetworkDiscovery() {
  delete NetworkDiscovery;
  NetworkDiscovery = nullptr;
}
