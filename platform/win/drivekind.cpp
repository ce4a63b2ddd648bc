/*
 * Tells whether a path lies on a fixed, remote or removable drive. The system's answer gathers
 * three facts, the file system type, the mount type for FUSE and the removable flag of the block
 * device, and passes them to a decision function that touches no system state. A replaceable
 * probe, shared by the process and guarded by a mutex, stands in front of it.
 */
#include "platform/win/drivekind.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace win {

namespace {

// The mutex and the probe are function-local statics, made on first use, so they also work when
// called during the start-up of other static objects.
std::mutex& probeMutex()
{
    static std::mutex m;
    return m;
}

DriveProbe& probe()
{
    static DriveProbe p;
    return p;
}

bool isNetworkMagic(unsigned long type)
{
    switch (type) {
    case 0x6969:       // NFS
    case 0x517B:       // SMB
    case 0xFF534D42:   // CIFS
    case 0xFE534D42:   // SMB2
    case 0x5346414F:   // AFS
    case 0x6B414653:   // kAFS
    case 0x00C36400:   // Ceph
    case 0x01021997:   // 9P
    case 0x564C:       // NCP
    case 0x73757245:   // Coda
    case 0x47504653:   // GPFS
    case 0x0BD00BD0:   // Lustre
        return true;
    default:
        return false;
    }
}

bool isRemovableMediaMagic(unsigned long type)
{
    return type == 0x9660 /* ISO 9660 */ || type == 0x15013346 /* UDF */;
}

// The type of the mounted file system with this device number ("fuse.sshfs").
bool mountOf(dev_t dev, std::string& type)
{
    // A line reads like "36 35 98:0 / /mnt rw - fuse.sshfs ...": the third field is the device
    // number. The first line that matches decides; with no match, the type is left as it was.
    std::ifstream in("/proc/self/mountinfo");
    const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno;
        fields >> id >> parent >> devno;
        if (devno != want)
            continue;
        // The number of optional fields before the separator varies, so the type is found by " - "
        // and not by counting fields.
        const auto dash = line.find(" - ");
        if (dash == std::string::npos)
            return false;
        std::istringstream tail(line.substr(dash + 3));
        tail >> type;
        return true;
    }
    return false;
}

bool isNetworkFuse(const std::string& type)
{
    // Whole names are compared, so a bare "fuse" or an unlisted sub type does not count as network
    // storage.
    static const char* const kRemote[] = {"fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.gcsfuse", "fuse.goofys",
                                          "fuse.davfs", "fuse.curlftpfs", "fuse.glusterfs", "fuse.smbnetfs",
                                          "fuse.gvfsd-fuse", "fuse.afpfs", "fuse.blobfuse", "fuse.ceph-fuse",
                                          "fuse.juicefs", "fuse.s3backer", "fuse.cephfs", "fuse.webdav"};
    for (const char* r : kRemote)
        if (type == r)
            return true;
    return false;
}

// The removable flag of a block device, or of the disk a partition belongs to.
bool isRemovableDevice(dev_t dev)
{
    // A partition has no removable file of its own, so the second try looks in its disk's folder:
    // for 8:1, that is the parent of what /sys/dev/block/8:1 links to. Devices without such an
    // entry count as not removable.
    const std::string base = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    for (const char* rel : {"/removable", "/../removable"}) {
        std::ifstream f(base + rel);
        int flag = 0;
        if (f >> flag)
            return flag == 1;
    }
    return false;
}

}  // namespace

DriveKind SystemDriveKind(const std::string& path)
{
    struct statfs fs{};
    struct stat st{};
    if (::statfs(path.c_str(), &fs) != 0 || ::stat(path.c_str(), &st) != 0)
        return DriveKind::Unknown;
    // Unsigned, so that a value with the top bit set, such as 0xFF534D42, still matches where
    // f_type is a signed 32-bit number.
    const auto type = static_cast<unsigned long>(fs.f_type);
    std::string mountType;
    // Other file systems are told apart by their number alone. When the lookup fails the mount
    // type stays empty, which does not count as a network mount.
    if (type == kFuseMagic)
        mountOf(st.st_dev, mountType);
    return ClassifyDriveKind(type, mountType, isRemovableDevice(st.st_dev));
}

// The file system type goes before the device flag: 0x9660 gives Removable even when the device
// says it is not, and a network type gives Remote whatever the flag.
DriveKind ClassifyDriveKind(unsigned long fileSystemType, const std::string& mountType, bool removableDevice)
{
    if (isNetworkMagic(fileSystemType))
        return DriveKind::Remote;
    if (isRemovableMediaMagic(fileSystemType))
        return DriveKind::Removable;
    if (fileSystemType == kFuseMagic && isNetworkFuse(mountType))
        return DriveKind::Remote;
    return removableDevice ? DriveKind::Removable : DriveKind::Fixed;
}

DriveKind GetDriveKind(const std::string& path)
{
    // The probe is copied under the lock and called outside it, so a probe may itself call
    // SetDriveProbe or GetDriveKind without a deadlock.
    DriveProbe p;
    {
        std::lock_guard<std::mutex> lock(probeMutex());
        p = probe();
    }
    return p ? p(path) : SystemDriveKind(path);
}

void SetDriveProbe(DriveProbe p)
{
    std::lock_guard<std::mutex> lock(probeMutex());
    probe() = std::move(p);
}

}  // namespace win
