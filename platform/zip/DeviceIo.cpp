/*
 * Lets minizip read and write through a QIODevice. The device travels as the opaque pointer, which
 * every callback that needs it casts back, and it also serves as the stream that opening returns.
 */
#include "platform/zip/DeviceIo.h"

#include <QFileDevice>
#include <QIODevice>

namespace zip
{

namespace
{

QIODevice *deviceOf(voidpf opaque)
{
    return static_cast<QIODevice *>(opaque);
}

voidpf ZCALLBACK openDevice(voidpf opaque, const void *, int)
{
    return deviceOf(opaque)->isOpen() ? opaque : nullptr;
}

uLong ZCALLBACK readDevice(voidpf opaque, voidpf, void *buffer, uLong size)
{
    const qint64 read = deviceOf(opaque)->read(static_cast<char *>(buffer), qint64(size));
    // A failed read gives -1, which would turn into a huge count as an unsigned uLong.
    return read > 0 ? uLong(read) : 0;
}

uLong ZCALLBACK writeDevice(voidpf opaque, voidpf, const void *buffer, uLong size)
{
    const qint64 written = deviceOf(opaque)->write(static_cast<const char *>(buffer), qint64(size));
    return written > 0 ? uLong(written) : 0;
}

ZPOS64_T ZCALLBACK tellDevice(voidpf opaque, voidpf)
{
    return ZPOS64_T(deviceOf(opaque)->pos());
}

long ZCALLBACK seekDevice(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
{
    QIODevice *device = deviceOf(opaque);
    qint64 position = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        position = qint64(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        // The offset is unsigned, so a step back of 4 arrives as 2^64 - 4 and the cast turns it
        // into -4 again.
        position = device->pos() + qint64(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        position = device->size() + qint64(offset);
        break;
    default:
        return -1;
    }
    return position >= 0 && device->seek(position) ? 0 : -1;
}

int ZCALLBACK closeDevice(voidpf, voidpf)
{
    // The device belongs to the caller, who closes (or commits) it.
    return 0;
}

int ZCALLBACK deviceError(voidpf opaque, voidpf)
{
    // Only file devices keep an error state to ask for; other devices report none here.
    const auto *file = qobject_cast<QFileDevice *>(deviceOf(opaque));
    return file && file->error() != QFileDevice::NoError ? 1 : 0;
}

} // namespace

zlib_filefunc64_def deviceFileFunctions(QIODevice *device)
{
    zlib_filefunc64_def functions {};
    functions.zopen64_file = openDevice;
    functions.zread_file = readDevice;
    functions.zwrite_file = writeDevice;
    functions.ztell64_file = tellDevice;
    functions.zseek64_file = seekDevice;
    functions.zclose_file = closeDevice;
    functions.zerror_file = deviceError;
    // Not owned: the functions hold a plain pointer to the device.
    functions.opaque = device;
    return functions;
}

} // namespace zip
