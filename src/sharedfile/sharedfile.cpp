#include "sharedfile/sharedfile.h"

#include <algorithm>
#include <cstring>

#include "platform/dos.h"

namespace {

// OpenMode for each share-mode code: on DOS 3 and later with sharing bits, before it the plain
// access code.
constexpr uint8_t kOpenModeDos3[5] = {0x20, 0x11, 0x02, 0x40, 0x41};
constexpr uint8_t kOpenModeDos2[5] = {0x00, 0x01, 0x02, 0x00, 0x01};

constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint16_t kBlock = 128;

// Puts the handle where appended text belongs: on the first Ctrl-Z of the file's last 128-byte
// block, or at the end when that block has none.
void PositionForAppend(uint16_t handle) {
    uint32_t size = 0;
    pc::DosSeek(handle, 0, 2, size);
    if (size == 0) return;
    const uint32_t blockStart = (size - 1) / kBlock * kBlock;
    uint32_t pos = 0;
    pc::DosSeek(handle, static_cast<int32_t>(blockStart), 0, pos);
    uint8_t block[kBlock];
    uint16_t got = 0;
    pc::DosRead(handle, block, kBlock, got);
    const uint8_t* end = block + got;
    const uint8_t* stop = std::find(static_cast<const uint8_t*>(block), end, kCtrlZ);
    const auto at = blockStart + static_cast<uint32_t>(stop - block);
    pc::DosSeek(handle, static_cast<int32_t>(at), 0, pos);
}

}  // namespace

void AssignShared(pc::TextFile& file, std::string_view name) {
    file.handle = -1;
    file.mode = pc::FileMode::Closed;
    file.bufSize = pc::kTextBufferSize;
    file.bufPos = 0;
    file.bufEnd = 0;
    file.bufPtr = file.buffer;
    file.openFunc = SharedOpen;
    // A name longer than the field holds is kept as long as it fits, so that its open fails
    // rather than open a shorter name.
    const std::size_t n = std::min(name.size(), static_cast<std::size_t>(pc::kTextNameSize - 1));
    std::memcpy(file.name, name.data(), n);
    file.name[n] = '\0';
}

void SetShareMode(uint8_t code) {
    if (code > 4) return;
    uint8_t major = 0, minor = 0;
    pc::DosVersion(major, minor);
    pc::OpenMode = major >= 3 ? kOpenModeDos3[code] : kOpenModeDos2[code];
}

uint16_t SharedOpen(pc::TextFile& file) {
    file.closeFunc = SharedClose;
    file.flushFunc = SharedFlush;
    const std::string_view name(file.name);
    uint16_t handle = 0;
    uint16_t err;
    if (name.size() > static_cast<std::size_t>(kSharedNameMax)) {
        err = pc::doserr::PathNotFound;
    } else if (file.mode == pc::FileMode::Input) {
        SetShareMode(kShareReadDenyNone);
        err = pc::DosOpen(name, pc::OpenMode, handle);
        file.inOutFunc = SharedRead;
    } else if (file.mode == pc::FileMode::Output) {
        err = pc::DosCreate(name, 0, handle);
        file.inOutFunc = SharedWrite;
    } else {
        SetShareMode(kShareCompat);
        err = pc::DosOpen(name, pc::OpenMode, handle);
        if (err != 0) {
            err = pc::DosCreate(name, 0, handle);
        } else {
            PositionForAppend(handle);
        }
        file.mode = pc::FileMode::Output;
        file.inOutFunc = SharedWrite;
    }
    file.bufPos = 0;
    file.bufEnd = 0;
    file.handle = err == 0 ? handle : -1;
    SetShareMode(kShareCompat);
    return err;
}

uint16_t SharedRead(pc::TextFile& file) {
    uint16_t got = 0;
    // A read that fails reports its DOS error rather than pass for the end of the file, so that a
    // caller never takes the part of a file it could read for the whole of it.
    const uint16_t err =
        pc::DosRead(static_cast<uint16_t>(file.handle), file.bufPtr, file.bufSize, got);
    file.bufEnd = err == 0 ? got : 0;
    file.bufPos = 0;
    return err;
}

uint16_t SharedWrite(pc::TextFile& file) {
    uint16_t done = 0;
    if (file.bufPos > 0)
        pc::DosWrite(static_cast<uint16_t>(file.handle), file.bufPtr, file.bufPos, done);
    file.bufPos = 0;
    file.bufEnd = 0;
    return 0;
}

uint16_t SharedFlush(pc::TextFile&) { return 0; }

uint16_t SharedClose(pc::TextFile& file) {
    pc::DosClose(static_cast<uint16_t>(file.handle));
    file.bufPos = 0;
    file.bufEnd = 0;
    SetShareMode(kShareCompat);
    return 0;
}
