#include "startup/Http.h"

THttp* Http = nullptr;

void CreateHttp(const UnicodeString& baseAddress) {
  delete Http;
  Http = new THttp(baseAddress);
}

void DestroyHttp() {
  delete Http;
  Http = nullptr;
}
