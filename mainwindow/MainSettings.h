// The main window's own options in the store: the sub-keys "Controls", "ParamsExpert" and
// "Cloud\<service>" below the program's key, one value per control.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/text.h"

enum class TMainOptionKind { Check, List, Number, Text };

struct TMainOption {
  const char16_t* SubKey;   // "Controls" or "ParamsExpert"
  const char16_t* Value;    // the value's name in the store
  const char16_t* Control;  // the control's name on the form
  TMainOptionKind Kind;
  int32_t Default;          // check 0/1, list index, number
  const char16_t* DefaultText;  // text values; nullptr for the storage folder
};

// Both tables in store order: "Controls" first, then "ParamsExpert".
const std::vector<TMainOption>& MainOptions();

struct TCloudOption {
  const char16_t* NameEdit;
  const char16_t* PathEdit;
  const char16_t* SubKey;  // after "Cloud": Google Drive and DropBox cross on purpose
  const char16_t* DefaultName;
  int32_t Service;         // the places' cloud service of the default folder; -1 for none
};
const std::vector<TCloudOption>& CloudOptions();

// The default folder of a service: the home folder joined with the service's folder name.
UnicodeString DefaultCloudFolder(int32_t service);
