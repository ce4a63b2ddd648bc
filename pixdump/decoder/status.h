#pragma once
// Decoder statuses: every operation that can fail returns one; 0 is success.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mrsid {

using Status = std::uint32_t;

constexpr Status kSuccess = 0;
constexpr Status kFailure = 1;
constexpr Status kAllocationFailed = 8;  // no catalogue row

// The one exception of the decoder: carries a status where none can be returned.
class VODevoRirariviv {
public:
    explicit VODevoRirariviv(Status status) : status_(status) {}
    virtual ~VODevoRirariviv() = default;
    Status status() const { return status_; }

private:
    Status status_;
};

struct StatusMessage {
    std::int32_t code;
    const char* text;
};

extern const StatusMessage StatusMessageTable[];
extern const std::size_t StatusMessageCount;

// The catalogue text of a status, or null when it has none (8, unknown codes).
const char* statusMessage(Status status);

class FileSpec;

// Details attached to the most recent failure.
class Record {
public:
    explicit Record(std::int32_t kind) : kind_(kind) {}
    virtual ~Record() = default;
    std::int32_t kind() const { return kind_; }

private:
    std::int32_t kind_;
};

class RecordStatus : public Record {
public:
    explicit RecordStatus(Status code) : Record(2), code_(code) {}
    Status code() const { return code_; }

private:
    Status code_;
};

class RecordString : public Record {
public:
    explicit RecordString(const char* text);
    const char* text() const { return hasText_ ? text_.c_str() : nullptr; }

private:
    bool hasText_;
    std::string text_;
};

class RecordFileSpec : public Record {
public:
    explicit RecordFileSpec(const FileSpec& spec);
    ~RecordFileSpec() override;
    const FileSpec& fileSpec() const { return *spec_; }

private:
    std::unique_ptr<FileSpec> spec_;
};

// The status-data context an embedding program may install; the decoder never does.
struct StatusData {
    std::vector<std::unique_ptr<Record>> finished;
    std::vector<std::unique_ptr<Record>> building;
    bool isBuilding = false;
};

extern StatusData* statusData;

void pushStatus(Status code);
void addStatusString(const char* text);
void addStatusFileSpec(const FileSpec& path);
void endStatus();

}  // namespace mrsid
