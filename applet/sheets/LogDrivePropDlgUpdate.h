// CLogDrivePropDlgUpdate: the owner of one virtual disk's property sheet. It holds the disk by a
// counted reference, fills the sheet from the disk and its controller, and follows the disk
// through the agent's updates: each refresh reloads the sheet while the virtual-disk pane still
// lists the disk and closes it otherwise. The pane keeps the updaters of its open sheets; an
// updater leaves that list when its sheet closes and then deletes itself.
#pragma once

#include <QPointer>

#include "applet/LogDriveList.h"
#include "applet/sheets/LogDrivePropSheet.h"
#include "applet/sheets/ModelessPropSheet.h"
#include "framework/MORef.h"

class CLogDrivePropDlgUpdate : public CPropDlgUpdate, public CLogDriveSheetOwner {
  public:
    // Opens the sheet of the disk under the pane, filled. When the first fill fails, the sheet
    // and the updater are gone before the CGuiException goes on.
    static CLogDrivePropDlgUpdate* Open(CMOLogDrive* disk, CLogDriveList* pane);

    CLogDrivePropDlgUpdate(CMOLogDrive* disk, CLogDriveList* pane);
    // Releases the sheet (after the handler that runs) and the disk.
    ~CLogDrivePropDlgUpdate() override;
    CLogDrivePropDlgUpdate(const CLogDrivePropDlgUpdate&) = delete;
    CLogDrivePropDlgUpdate& operator=(const CLogDrivePropDlgUpdate&) = delete;

    // Refills every page from the disk; throws CGuiException.
    void UpdateFromVirtualDisk();

    // CLogDriveSheetOwner.
    bool IsFor(const CMOLogDrive* disk) const override { return disk == m_disk.Get(); }
    void NotifyChanged() override;
    void Focus() override;
    void Close() override;

    // CPropDlgUpdate.
    void Refresh() override;
    int GetObjectKind() override { return kVirtualDisk; }
    void Detach(bool applied) override;
    void Activate() override {}
    void Destroy() override { delete this; }

    CLogDrivePropSheet* Sheet() const { return m_sheet.data(); }

  private:
    QPointer<CLogDrivePropSheet> m_sheet;
    CLogDriveList* m_pane;
    CMORef<CMOLogDrive> m_disk;
};
