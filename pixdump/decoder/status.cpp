/*
 * Turns numeric statuses into text and keeps a trail of details about the latest reported failure.
 * The text comes from a linear scan of a static table. The trail exists only while the embedding
 * program has pointed statusData at a context; without one the reporting functions return at once.
 * A report has a fixed order: pushStatus starts it, the add functions append to the building list,
 * and endStatus moves that list to finished, where it can be read whole.
 */
#include "pixdump/decoder/status.h"

#include "pixdump/decoder/filespec.h"

#include <new>
#include <string_view>

namespace mrsid {

// The decoder's message catalogue, grouped by module: base row, messages, max row.
const StatusMessage StatusMessageTable[] = {
    {0, "Success"},
    {1, "Failure"},

    {3000, "utilities base"},
    {3010, "critical section initialization failure"},
    {3020, "mutex close error"},
    {3021, "mutex lock error"},
    {3022, "mutex unlock error"},
    {3100, "locale could not be set"},
    {3999, "utilities max"},

    {145000, "streams base"},
    {145003, "stream not initialized"},
    {145011, "invalid arguments"},
    {145012, "stream in invalid state"},
    {145013, "out of memory"},
    {145999, "streams max"},

    {50000, "core base"},
    {50001, "unsupported datatype"},
    {50003, "invalid argument to function"},
    {50006, "error reading file"},
    {50010, "error in world file name"},
    {50012, "scene larger than 2GB"},
    {50013, "invalid or empty scene specified"},
    {50014, "specified scene out of range of image"},
    {50015, "scene magnification out of range"},
    {50016, "impedance mismatch - datatype"},
    {50017, "impedance mismatch - colorspace"},
    {50018, "impedance mismatch - number of bands"},
    {50019, "unsupported colorspace"},
    {50021, "datatype mismatch"},
    {50026, "error reading metadata"},
    {50027, "specified scene size differs from buffer size"},
    {50000, "core max"},

    {50200, "filters base"},
    {50201, "unsupported datatype"},
    {50203, "invalid argument"},
    {50206, "incompatible X resolutions"},
    {50207, "incompatible Y resolutions"},
    {50212, "incompatible X resolutions - not scalable"},
    {50213, "incompatible Y resolutions - not scalable"},
    {50215, "unsupported colorspace"},
    {50216, "memory allocation failed"},
    {50232, "invalid or empty scene specified"},
    {50299, "filters max"},

    {50500, "metadata base"},
    {50501, "internal error"},
    {50503, "tag not found"},
    {50504, "duplicate tag"},
    {50505, "internal error - from old Metadata"},
    {50507, "bad format for given tag"},
    {50599, "metadata max"},

    {50600, "mrsid readers base"},
    {50601, "unsupported colorspace"},
    {50602, "unsupported datatype"},
    {50603, "invalid memory model"},
    {50605, "error reading metadata"},
    {50607, "invalid mrsid file format"},
    {50612, "unknown tile image format"},
    {50613, "can't open file: %F"},
    {50699, "mrsid readers max"},

    {51300, "georeferencing base"},
    {51305, "invalid DOQ metadata"},
    {51306, "GDAL_DATA not set"},
    {51399, "georeferencing max"},

    {8000, "mg2 decoder base"},
    {8001, "mg2d internal error"},
    {8008, "mg2d internal error"},
    {8009, "mg2d internal error"},
    {8011, "mg2d internal error"},
    {8012, "mg2d internal error"},
    {8013, "mg2d internal error"},
    {8014, "mg2d internal error"},
    {8015, "mg2d internal error"},
    {8016, "mg2d internal error"},
    {8017, "mg2d internal error"},
    {8018, "mg2d internal error"},
    {8019, "mg2d internal error"},
    {8020, "mg2d internal error"},
    {8021, "mg2d internal error"},
    {8022, "Error decoding image"},
    {8023, "mg2d internal error"},
    {8024, "mg2d internal error"},
    {8025, "mg2d internal error"},
    {8026, "mg2d internal error"},
    {8027, "mg2d internal error"},
    {8028, "mg2d internal error"},
    {8040, "Interrupt"},
    {8101, "mg2 read error"},
    {8103, "mg2 i/o error"},
    {8104, "not a MG2 file"},
    {8105, "unsupported version of mg2"},
    {8106, "bad mg2 file marker"},
    {8111, "huffman decode error"},
    {8114, "mg2 something went very wrong"},
    {8117, "support is larger than the image"},
    {8118, "bad color space conversion"},
    {8999, "mg2 decoder max"},

    {2000, "mg3 base"},
    {2001, "mg3 read error"},
    {2002, "mg3 write error"},
    {2004, "mg3 IO error"},
    {2005, "mg3 format error"},
    {2006, "mg3 bad version"},
    {2009, "mg3 bad argument"},
    {2010, "mg3 bad context"},
    {2012, "mg3 out of memory"},
    {2014, "mg3 NOTREACHED"},
    {2015, "mg3 status invalid"},
    {2020, "mg3 integer overflow"},
    {2999, "mg3 max"},
};

// Computed here because the header declares the array without a bound, so sizeof works only beside
// the rows.
const std::size_t StatusMessageCount = sizeof(StatusMessageTable) / sizeof(StatusMessageTable[0]);

// The result points into the static table, so the caller must not free it. Rows need no particular
// order, as the scan compares codes one by one.
const char* statusMessage(Status status)
{
    for (std::size_t i = 0; i < StatusMessageCount; ++i) {
        const StatusMessage& row = StatusMessageTable[i];
        if (static_cast<Status>(row.code) != status)
            continue;
        // Base and max rows name a module, not a failure.
        const std::string_view text(row.text);
        // Skipping instead of returning lets a later row with the same code still match. Status
        // 50000 meets both "core base" and "core max", passes over both and ends as null.
        if (text.ends_with(" base") || text.ends_with(" max"))
            continue;
        return row.text;
    }
    return nullptr;
}

// The flag keeps a null text apart from an empty one, so text() can give null back.
RecordString::RecordString(const char* text) : Record(6), hasText_(text != nullptr)
{
    if (text)
        text_ = text;
}

RecordFileSpec::RecordFileSpec(const FileSpec& spec) : Record(7), spec_(std::make_unique<FileSpec>(spec)) {}
// Defined here because unique_ptr needs the complete FileSpec to delete it, and the header only
// forward-declares that class.
RecordFileSpec::~RecordFileSpec() = default;

// Ownership stays with whoever installs the context. It is one plain global without a lock, so
// threads would share a single trail.
StatusData* statusData = nullptr;

namespace {
// Callers test statusData first, as it is dereferenced here unchecked.
template <class R, class... A>
void append(A&&... args)
{
    try {
        statusData->building.push_back(std::make_unique<R>(std::forward<A>(args)...));
    } catch (const std::bad_alloc&) {
        // Both the new record and the growing vector can run out of memory. The reporting
        // functions return void, so the failure leaves as an exception carrying status 8.
        throw VODevoRirariviv(kAllocationFailed);
    }
}
}  // namespace

// Drops the previous report, even one that was never ended, and puts the status record first in
// the new list.
void pushStatus(Status code)
{
    if (!statusData)
        return;
    statusData->finished.clear();
    statusData->building.clear();
    statusData->isBuilding = true;
    append<RecordStatus>(code);
}

void addStatusString(const char* text)
{
    // Details count only between pushStatus and endStatus; outside that span they are dropped
    // silently.
    if (!statusData || !statusData->isBuilding)
        return;
    append<RecordString>(text);
}

void addStatusFileSpec(const FileSpec& path)
{
    if (!statusData || !statusData->isBuilding)
        return;
    append<RecordFileSpec>(path);
}

void endStatus()
{
    if (!statusData || !statusData->isBuilding)
        return;
    statusData->finished = std::move(statusData->building);
    // A moved-from vector has unspecified contents, so clear makes it surely empty for the next
    // report.
    statusData->building.clear();
    statusData->isBuilding = false;
}

}  // namespace mrsid
