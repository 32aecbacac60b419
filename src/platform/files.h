// Text and record files of the runtime, with the I/O result. Text files go through a driver
// record (handle, mode, buffer, four routines), so that another driver can take a file over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The I/O result of the last file operation; IoResult returns it and clears it.
uint16_t IoResult();
void SetIoResult(uint16_t code);  // keeps the first error until it is read
// For an operation that is fatal on error: a nonzero I/O result ends the program through the
// run-time error path.
void IoCheck();

// The DOS open mode for the next open of a record file or a shared text file: 2 by default.
extern uint8_t OpenMode;

enum class FileMode : uint8_t { Closed, Input, Output, InOut };

struct TextFile;
using TextFileRoutine = uint16_t (*)(TextFile& file);

constexpr int kTextBufferSize = 128;
constexpr int kTextNameSize = 80;

struct TextFile {
    int32_t handle = -1;  // DOS handle, -1 when not open
    FileMode mode = FileMode::Closed;
    uint16_t bufSize = kTextBufferSize;
    uint16_t bufPos = 0;
    uint16_t bufEnd = 0;
    uint8_t* bufPtr = nullptr;  // set by the binder to the record's own buffer
    TextFileRoutine openFunc = nullptr;
    TextFileRoutine inOutFunc = nullptr;
    TextFileRoutine flushFunc = nullptr;
    TextFileRoutine closeFunc = nullptr;
    char name[kTextNameSize] = {};  // zero-terminated
    uint8_t buffer[kTextBufferSize] = {};
};

// Binds the file to the runtime's own DOS driver (read deny-none, create, append at the end).
void BindFile(TextFile& file, std::string_view name);
void OpenRead(TextFile& file);
void OpenWrite(TextFile& file);
void OpenAppend(TextFile& file);
// Reads up to 255 characters of a line; the rest of a longer line is skipped. A line ends at CR,
// CR LF or a lone LF; Ctrl-Z reads as the end of the file.
void ReadLine(TextFile& file, std::string& line);
bool AtEnd(TextFile& file);
void WriteText(TextFile& file, std::string_view text);
void WriteLine(TextFile& file, std::string_view text = {});
void CloseFile(TextFile& file);

// A file of fixed-size records, opened in OpenMode.
struct RecordFile {
    int32_t handle = -1;
    uint16_t recordSize = 0;
    std::string name;
};
void BindFile(RecordFile& file, std::string_view name);
void OpenRead(RecordFile& file, uint16_t recordSize);
int32_t RecordCount(RecordFile& file);
void SeekRecord(RecordFile& file, int32_t record);
void ReadRecord(RecordFile& file, void* record);
void CloseFile(RecordFile& file);

}  // namespace pc
