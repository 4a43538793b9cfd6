// Makes the grids of a search's tab: the results grid and the information panel, each copied
// from its template control of the main window ("dgScanRef", "sgExifRef") when there is one.
// Threads: main thread only.
#pragma once
#include "scan/ScanResults.h"

class TScanGridFactory : public IScanGridFactory {
 public:
  IScanResults* CreateResultsGrid(TScan* search, ui::TWinControl* parent, ui::TComponent* templates) override;
  ui::TWinControl* CreateExifGrid(TScan* search, ui::TWinControl* parent, ui::TComponent* templates) override;
  ui::TPopupMenu* GridMenu(IScanResults* grid) override;
  void FillExifRows(ui::TWinControl* grid, const std::vector<UnicodeString>& labels,
                    const std::vector<UnicodeString>& values, const UnicodeString* latitude,
                    const UnicodeString* longitude, const UnicodeString* altitude) override;
};
