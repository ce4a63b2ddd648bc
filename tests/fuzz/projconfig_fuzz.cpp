// Project configurations (VelmorDesktop.xml beside a document), applied to a main window.
#include <QDir>

#include "tests/fuzz/fuzz_support.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/frmmain.h"

namespace {
TFrmMain* form = nullptr;
QString document;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init(true);
    form = new TFrmMain;   // lives as long as the process
    form->CreateViewer({});
    QDir().mkpath(fuzz::folder() + "/docs");
    document = fuzz::folder() + "/docs/plan.dxf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::put("VelmorDesktop.xml", data, size);
    form->ApplyProjectConfiguration(form->FraCViewBtn(), document);
    return 0;
}
