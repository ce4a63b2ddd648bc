#pragma once
// The RTF body of an Outlook message: its compressed RTF property (LZFu).
#include <QByteArray>

namespace mail {

// The RTF held by a compressed RTF property, LZFu-compressed or stored as it stands.
// EMailError when the data is not one or claims more than it can hold.
QByteArray decompressRtf(const QByteArray& data);

}  // namespace mail
