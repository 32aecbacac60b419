/*
 * Runs text and record files over DOS handles and gathers every failure in one I/O result, which
 * holds back later file operations until the caller reads it. A file is bound to a name first,
 * then opened, used and closed. Text passes through the record's buffer, which the routines stored
 * in the record fill from DOS or empty to it, so the line functions never call DOS themselves.
 * Record files have no buffer and go straight to a DOS handle with the caller's memory.
 */
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/dos.h"
#include "platform/power_internal.h"
#include "platform/program.h"

namespace pc {

constexpr uint8_t kDefaultOpenMode = 2;  // read/write, compatibility sharing

// Read at the moment a record file is opened, so a change leaves open files alone. The text driver
// below uses fixed modes of its own instead.
uint8_t OpenMode = kDefaultOpenMode;

namespace {

// Run-time I/O errors beyond the DOS codes.
constexpr uint16_t kReadPastEnd = 100;
constexpr uint16_t kFileNotOpen = 103;
constexpr uint16_t kNotOpenForInput = 104;
constexpr uint16_t kNotOpenForOutput = 105;
constexpr uint16_t kSeekBeforeStart = 131;

constexpr uint8_t kCtrlZ = 26;
constexpr std::size_t kMaxLine = 255;

uint16_t g_ioResult = 0;  // with OpenMode, the module's state: ResetFiles resets both

// While an I/O error waits to be read, further file operations do nothing.
bool Pending() { return g_ioResult != 0; }

// ---- the runtime's own DOS driver for text files --------------------------------------------

uint16_t DefaultRead(TextFile& f) {
    uint16_t done = 0;
    const uint16_t err = DosRead(static_cast<uint16_t>(f.handle), f.bufPtr, f.bufSize, done);
    f.bufPos = 0;
    // An empty buffer after a call that returned 0 is how Fill recognises the end of the file.
    f.bufEnd = err == 0 ? done : 0;
    return err;
}

uint16_t DefaultWrite(TextFile& f) {
    uint16_t done = 0;
    const uint16_t count = f.bufPos;
    // The buffer counts as empty before the write is tried, so bytes that failed are dropped and a
    // later flush or close does not send them again.
    f.bufPos = 0;
    f.bufEnd = 0;
    if (count == 0) return 0;
    const uint16_t err = DosWrite(static_cast<uint16_t>(f.handle), f.bufPtr, count, done);
    if (err != 0) return err;
    return done < count ? 101 : 0;  // disk write error
}

uint16_t DefaultFlush(TextFile& f) {
    // Output goes to DOS at once; input keeps its buffer.
    return f.mode == FileMode::Output ? DefaultWrite(f) : 0;
}

uint16_t DefaultClose(TextFile& f) {
    const uint16_t err = DosClose(static_cast<uint16_t>(f.handle));
    f.handle = -1;
    return err;
}

uint16_t DefaultOpen(TextFile& f) {
    uint16_t handle = 0;
    uint16_t err;
    f.closeFunc = DefaultClose;
    if (f.mode == FileMode::Input) {
        err = DosOpen(f.name, 0x40, handle);  // read, deny none
        f.inOutFunc = DefaultRead;
        // Open does not clear the routines of an earlier use, so a flush routine left from writing
        // has to be removed here.
        f.flushFunc = nullptr;
    } else if (f.mode == FileMode::Output) {
        err = DosCreate(f.name, 0, handle);
        f.inOutFunc = DefaultWrite;
        f.flushFunc = DefaultFlush;
    } else {
        err = DosOpen(f.name, 0x02, handle);
        if (err == 0) {
            uint32_t pos = 0;
            DosSeek(handle, 0, 2, pos);
        }
        // InOut only asks for appending. Once open, the file is plain Output, the mode that
        // WriteText, DefaultFlush and CloseFile test for.
        f.mode = FileMode::Output;
        f.inOutFunc = DefaultWrite;
        f.flushFunc = DefaultFlush;
    }
    if (err != 0) {
        f.handle = -1;
        return err;
    }
    f.handle = handle;
    return 0;
}

void Open(TextFile& f, FileMode mode) {
    if (Pending()) return;
    if (f.openFunc == nullptr) {
        SetIoResult(kFileNotOpen);  // never bound
        return;
    }
    if (f.mode != FileMode::Closed) CloseFile(f);
    // Closing the earlier use may have failed, for example on its last write. The file then stays
    // closed and that error is the one reported.
    if (Pending()) return;
    f.mode = mode;
    f.bufPos = 0;
    f.bufEnd = 0;
    const uint16_t err = f.openFunc(f);
    if (err != 0) {
        f.mode = FileMode::Closed;
        SetIoResult(err);
    }
}

// Makes sure a byte is in the buffer; false at the end of the file.
bool Fill(TextFile& f) {
    // Unread bytes are used up before the driver is called again, so bufPos < bufEnd holds
    // whenever this returns true.
    if (f.bufPos < f.bufEnd) return true;
    const uint16_t err = f.inOutFunc(f);
    if (err != 0) {
        SetIoResult(err);
        return false;
    }
    return f.bufPos < f.bufEnd;
}

// Whether the text file is open in the mode an operation needs; sets the I/O result if not.
bool OpenFor(TextFile& f, FileMode needed, uint16_t wrongModeError) {
    if (f.mode == needed) return true;
    SetIoResult(f.mode == FileMode::Closed ? kFileNotOpen : wrongModeError);
    return false;
}

// Whether the record file is open; sets the I/O result if not.
bool IsOpen(const RecordFile& f) {
    // A record size of 0 counts as not open, which also keeps RecordCount from dividing by zero.
    if (f.handle >= 0 && f.recordSize != 0) return true;
    SetIoResult(kFileNotOpen);
    return false;
}

void Flush(TextFile& f) {
    if (f.flushFunc == nullptr) return;
    if (const uint16_t err = f.flushFunc(f)) SetIoResult(err);
}

}  // namespace

uint16_t IoResult() {
    // Reading clears the result, so a second call gives 0; a caller that needs the code twice must
    // keep it.
    const uint16_t r = g_ioResult;
    g_ioResult = 0;
    return r;
}

void SetIoResult(uint16_t code) {
    if (g_ioResult == 0) g_ioResult = code;
}

void IoCheck() {
    if (const uint16_t r = IoResult()) RunError(r);
}

// Only the module's two variables are reset; open handles and the callers' file records stay as
// they are.
void ResetFiles() {
    g_ioResult = 0;
    OpenMode = kDefaultOpenMode;
}

void BindFile(TextFile& file, std::string_view name) {
    // Everything the record held is overwritten, an open handle included, so the file must be
    // closed before it is bound again.
    file = TextFile{};
    // This points into the record itself: a copied TextFile would still use the buffer of the one
    // it was copied from.
    file.bufPtr = file.buffer;
    file.openFunc = DefaultOpen;
    // Longer names are cut to 79 characters, leaving room for the closing zero.
    const std::size_t n = std::min(name.size(), static_cast<std::size_t>(kTextNameSize - 1));
    std::memcpy(file.name, name.data(), n);
    file.name[n] = '\0';
}

void OpenRead(TextFile& file) { Open(file, FileMode::Input); }
void OpenWrite(TextFile& file) { Open(file, FileMode::Output); }
void OpenAppend(TextFile& file) { Open(file, FileMode::InOut); }

void ReadLine(TextFile& f, std::string& line) {
    line.clear();
    if (Pending()) return;
    if (!OpenFor(f, FileMode::Input, kNotOpenForInput)) return;
    // The line's characters, up to the capacity; the rest of a longer line is skipped.
    while (Fill(f)) {
        const uint8_t c = f.bufPtr[f.bufPos];
        if (c == kCtrlZ) break;  // the end of the file; it stays there
        ++f.bufPos;
        if (c == '\r') {
            // The CR may be the last byte of the buffer, so Fill may have to fetch the next block
            // to see whether an LF belongs to it. At the end of the file the CR alone ends the
            // line.
            if (Fill(f) && f.bufPtr[f.bufPos] == '\n') ++f.bufPos;
            break;
        }
        if (c == '\n') break;
        if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
    }
    Flush(f);
}

bool AtEnd(TextFile& f) {
    // An error answers true, so that a loop reading until the end stops instead of spinning on
    // reads that do nothing.
    if (Pending()) return true;
    if (!OpenFor(f, FileMode::Input, kNotOpenForInput)) return true;
    if (!Fill(f)) return true;
    return f.bufPtr[f.bufPos] == kCtrlZ;
}

void WriteText(TextFile& f, std::string_view text) {
    if (Pending()) return;
    if (!OpenFor(f, FileMode::Output, kNotOpenForOutput)) return;
    for (char c : text) {
        f.bufPtr[f.bufPos++] = static_cast<uint8_t>(c);
        // With the 128-byte buffer, 300 characters go out as two full blocks here and 44 bytes in
        // the final Flush.
        if (f.bufPos >= f.bufSize) {
            if (const uint16_t err = f.inOutFunc(f)) {
                SetIoResult(err);
                return;
            }
        }
    }
    Flush(f);
}

void WriteLine(TextFile& f, std::string_view text) {
    if (Pending()) return;
    // Text and line end are joined first so that a short line reaches DOS in one write: 10
    // characters make one write of 12 bytes.
    std::string line(text);
    line += "\r\n";
    WriteText(f, line);
}

void CloseFile(TextFile& f) {
    if (Pending()) return;
    if (f.mode == FileMode::Closed) {
        SetIoResult(kFileNotOpen);
        return;
    }
    uint16_t err = 0;
    // What is still buffered goes out before the handle closes. A failed write does not stop the
    // close, and its error takes precedence over the close's own.
    if (f.mode == FileMode::Output && f.inOutFunc != nullptr) err = f.inOutFunc(f);
    const uint16_t closeErr = f.closeFunc != nullptr ? f.closeFunc(f) : 0;
    f.mode = FileMode::Closed;
    f.handle = -1;
    if (err == 0) err = closeErr;
    if (err != 0) SetIoResult(err);
}

// ---- record files -----------------------------------------------------------------------------

void BindFile(RecordFile& file, std::string_view name) {
    file = RecordFile{};
    file.name = std::string(name);
}

void OpenRead(RecordFile& file, uint16_t recordSize) {
    if (Pending()) return;
    if (file.handle >= 0) CloseFile(file);
    uint16_t handle = 0;
    if (const uint16_t err = DosOpen(file.name, OpenMode, handle)) {
        SetIoResult(err);
        return;
    }
    file.handle = handle;
    file.recordSize = recordSize;
}

int32_t RecordCount(RecordFile& file) {
    if (Pending()) return 0;
    if (!IsOpen(file)) return 0;
    // The host's file may be longer than a DOS position can say: its length is taken whole.
    uint64_t size = 0;
    if (const uint16_t err = DosFileSize(static_cast<uint16_t>(file.handle), size)) {
        SetIoResult(err);
        return 0;
    }
    // A partial record at the end is not counted: 1000 bytes in records of 128 give 7. Counts
    // beyond the int32_t range are held at its maximum.
    const uint64_t records = size / file.recordSize;
    return static_cast<int32_t>(
        std::min<uint64_t>(records, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
}

void SeekRecord(RecordFile& file, int32_t record) {
    if (Pending()) return;
    if (!IsOpen(file)) return;
    if (record < 0) {
        SetIoResult(kSeekBeforeStart);
        return;
    }
    uint32_t pos = 0;
    // Records count from 0, so record 3 of 128 bytes starts at byte 384.
    const auto offset = static_cast<uint32_t>(record) * file.recordSize;
    if (const uint16_t err =
            DosSeek(static_cast<uint16_t>(file.handle), static_cast<int32_t>(offset), 0, pos)) {
        SetIoResult(err);
    }
}

void ReadRecord(RecordFile& file, void* record) {
    if (Pending()) return;
    if (!IsOpen(file)) return;
    uint16_t done = 0;
    if (const uint16_t err =
            DosRead(static_cast<uint16_t>(file.handle), record, file.recordSize, done)) {
        SetIoResult(err);
        return;
    }
    // A short read is an error even when some bytes arrived; those are already in the caller's
    // record, which must have room for recordSize bytes.
    if (done < file.recordSize) SetIoResult(kReadPastEnd);
}

void CloseFile(RecordFile& file) {
    if (Pending()) return;
    if (file.handle < 0) {
        SetIoResult(kFileNotOpen);
        return;
    }
    const uint16_t err = DosClose(static_cast<uint16_t>(file.handle));
    // The handle is given up even when the close fails, so a second close reports 103 rather than
    // reaching DOS with an old number.
    file.handle = -1;
    if (err != 0) SetIoResult(err);
}

}  // namespace pc
