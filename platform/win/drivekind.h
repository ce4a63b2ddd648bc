#pragma once
// What kind of storage a file lies on, in place of the system's drive types: network file systems
// and removable media are "not a fixed local drive". The probe can be replaced (tests).
#include <functional>
#include <string>

namespace win {

enum class DriveKind { Fixed, Remote, Removable, Unknown };

// The kind of storage of an existing path, through the probe in force.
DriveKind GetDriveKind(const std::string& path);

// The system's answer: the file system type from statfs (NFS, SMB/CIFS, AFS, Ceph, 9P, network
// FUSE mounts by their sub type; CD and DVD file systems), and the removable flag of the block
// device that holds the file system. Unknown when the path cannot be examined.
DriveKind SystemDriveKind(const std::string& path);

// The decision itself: statfs's f_type, the mount type ("fuse.sshfs") for FUSE file systems, and
// whether the block device is removable.
inline constexpr unsigned long kFuseMagic = 0x65735546;
DriveKind ClassifyDriveKind(unsigned long fileSystemType, const std::string& mountType, bool removableDevice);

using DriveProbe = std::function<DriveKind(const std::string& path)>;
// Replaces the probe; an empty function puts the system's back.
void SetDriveProbe(DriveProbe probe);

}  // namespace win
