#pragma once

#include <QString>

// Files and folders that hold what the user wrote, and that other users of the machine must
// not read, whatever the process's umask.
namespace ns
{

// Makes the folder, and every missing folder above it, readable by the user alone (0700); a
// folder that was there already, which the user may have chosen for more than this, keeps its
// mode. False when a folder cannot be made.
bool makePrivateFolder(const QString &path);
// Makes an empty file readable by the user alone (0600) where there is none; an existing file
// loses what others may do with it, as far as it can be taken, and keeps what its owner may.
// False when a missing file cannot be made.
bool makePrivateFile(const QString &path);
// Takes from an existing file or folder what others may do with it; nothing where there is none.
// False when the mode cannot be changed.
bool restrictToOwner(const QString &path);

} // namespace ns
