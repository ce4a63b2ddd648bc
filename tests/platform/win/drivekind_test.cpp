/*
 * Checks how a file system type, a mount type name and a removable-device flag combine into a
 * drive kind, and how a path is probed for its kind. The table test feeds fixed triples to the
 * classifier, so no such mounts are needed. The probe test asks the running system about a sandbox
 * folder, then replaces the probe behind GetDriveKind and puts the system one back.
 */
#include "platform/win/drivekind.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

namespace {

using win::DriveKind;

TEST(DriveKinds, FileSystemTypesTable)
{
    // The flag decides for disk file systems such as ext4, while iso9660 and udf count as
    // removable even with the flag false.
    const struct {
        unsigned long type;
        const char* mount;
        bool removableDevice;
        DriveKind kind;
    } cases[] = {
        {0xEF53, "ext4", false, DriveKind::Fixed},
        {0xEF53, "ext4", true, DriveKind::Removable},        // a USB stick formatted ext4
        {0x4d44, "vfat", true, DriveKind::Removable},
        {0x9123683E, "btrfs", false, DriveKind::Fixed},
        {0x6969, "nfs4", false, DriveKind::Remote},
        {0xFF534D42, "cifs", false, DriveKind::Remote},
        {0xFE534D42, "smb3", false, DriveKind::Remote},
        {0x517B, "smbfs", false, DriveKind::Remote},
        {0x01021997, "9p", false, DriveKind::Remote},
        {0x00C36400, "ceph", false, DriveKind::Remote},
        {0x9660, "iso9660", false, DriveKind::Removable},
        {0x15013346, "udf", false, DriveKind::Removable},
        {win::kFuseMagic, "fuse.sshfs", false, DriveKind::Remote},
        {win::kFuseMagic, "fuse.rclone", false, DriveKind::Remote},
        {win::kFuseMagic, "fuseblk", true, DriveKind::Removable},   // NTFS on a removable disk
        {win::kFuseMagic, "fuse.ntfs-3g", false, DriveKind::Fixed},
        {win::kFuseMagic, "", false, DriveKind::Fixed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::ClassifyDriveKind(c.type, c.mount, c.removableDevice), c.kind) << c.mount;
}

TEST(DriveKinds, SystemProbeAndItsReplacement)
{
    const std::string dir = testsupport::makeTempDir("drive").string();
    // The sandbox lies on the machine's own disk; a path that is not there cannot be examined.
    EXPECT_EQ(win::SystemDriveKind(dir), DriveKind::Fixed);
    EXPECT_EQ(win::SystemDriveKind(dir + "/missing"), DriveKind::Unknown);
    EXPECT_EQ(win::GetDriveKind(dir), DriveKind::Fixed);

    // The probe holds a reference to dir, so it must be taken out again before this test returns.
    win::SetDriveProbe([&](const std::string& p) { return p == dir ? DriveKind::Remote : DriveKind::Fixed; });
    EXPECT_EQ(win::GetDriveKind(dir), DriveKind::Remote);
    EXPECT_EQ(win::GetDriveKind("/"), DriveKind::Fixed);
    win::SetDriveProbe({});
    EXPECT_EQ(win::GetDriveKind(dir), DriveKind::Fixed);
}

}  // namespace
