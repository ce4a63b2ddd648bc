// The pen table of the pen-table editor in the registry: one subkey per pen, named by its number.
#include "viewer/services/pentable.h"
#include "viewer/services/vmregister.h"

#include "platform/win/rtl.h"

namespace {

QString penKey(const QString& name)
{
    return vmreg::kPenTableKey + QStringLiteral("\\") + name;
}

}  // namespace

TPenTable* TVelmorViewerRegister::PenTable() const
{
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(vmreg::kPenTableKey.toStdString()))
        return nullptr;
    const std::vector<std::string> names = reg.GetKeyNames();
    reg.CloseKey();

    auto table = std::make_unique<TPenTable>();
    for (const std::string& name : names) {
        // A name that is not a decimal number raises EConvertError: no table at all.
        TPen* pen = table->AddPen(rtl::StrToInt(name));
        if (!pen)
            continue;   // "03" beside "3": the first one listed is the pen
        const QString key = penKey(QString::fromStdString(name));
        pen->SetColor(FReg->ReadInteger(key, QStringLiteral("Color"), -1));
        pen->SetWidth(FReg->ReadFloat(key, QStringLiteral("Width"), -1.0));
        pen->SetChanged(false);
    }
    table->SetMonochrome(Monochrome());
    table->SetUnits(Units());
    table->SetScale(Scale());
    return table.release();
}

void TVelmorViewerRegister::SetPenTable(const TPenTable* table)
{
    TRegistry reg(HKEY_CURRENT_USER);
    const std::string key = vmreg::kPenTableKey.toStdString();
    if (reg.OpenKeyReadOnly(key)) {
        const std::vector<std::string> names = reg.GetKeyNames();
        reg.CloseKey();
        for (const std::string& name : names)
            reg.DeleteKey(penKey(QString::fromStdString(name)).toStdString());
    }
    if (!table) {
        reg.DeleteKey(key);
        return;
    }
    for (int i = 0; i < table->Count(); ++i) {
        const TPen* pen = table->Pen(i);
        const QString penPath = penKey(QString::number(pen->Number()));
        FReg->WriteInteger(penPath, QStringLiteral("Color"), pen->Color());
        FReg->WriteFloat(penPath, QStringLiteral("Width"), pen->Width());
    }
    SetMonochrome(table->Monochrome());
    SetUnits(table->Units());
    SetScale(table->Scale());
}
