/*
 * Checks the COM run time from the bottom up: GUIDs, counted strings, UTF conversion and system
 * messages first, then a local object, then classes loaded from server modules. The fixture
 * initialises the thread for the tests that create objects. Those tests write a registry key
 * naming a module, and CoCreateInstance goes from that key to the module's DllGetClassObject, its
 * factory and the object. The thread's initialisation count and pending error are shared state, so
 * each CoInitialize needs its CoUninitialize.
 */
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/runtime.h"
#include "platform/win/registry.h"
#include "tests/platform/com/test_server.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using com::ComPtr;

TEST(Guid, ParsesTheBracedFormOnly)
{
    constexpr GUID kernel = com::MakeGuid("{E216A54D-D014-11D4-889E-008048D7C0A6}");
    EXPECT_EQ(kernel.Data1, 0xE216A54Du);
    EXPECT_EQ(kernel.Data2, 0xD014u);
    EXPECT_EQ(kernel.Data3, 0x11D4u);
    EXPECT_EQ(kernel.Data4[0], 0x88u);
    EXPECT_EQ(kernel.Data4[7], 0xA6u);
    EXPECT_EQ(com::GuidFromString("{e216a54d-d014-11d4-889e-008048d7c0a6}"), kernel);
    EXPECT_EQ(com::GuidToString(kernel), "{E216A54D-D014-11D4-889E-008048D7C0A6}");

    // Seven strings, each wrong in one way: no braces, one digit short, no closing brace, the
    // first dash one place late, a digit G, spaces for dashes, and nothing at all.
    for (const char* bad : {"E216A54D-D014-11D4-889E-008048D7C0A6", "{E216A54D-D014-11D4-889E-008048D7C0A}",
                            "{E216A54D-D014-11D4-889E-008048D7C0A6", "{E216A54DD-014-11D4-889E-008048D7C0A6}",
                            "{E216A54D-D014-11D4-889E-008048D7C0AG}", "{E216A54D D014 11D4 889E 008048D7C0A6}",
                            ""})
        EXPECT_FALSE(com::GuidFromString(bad)) << bad;
}

TEST(Bstr, KeepsItsLengthAndEmbeddedNuls)
{
    // The length is passed because the NUL would otherwise end the string after 'a'. A terminator
    // still follows the three counted characters, so index 3 may be read below.
    com::UniqueBstr s(SysAllocStringLen(u"a\0b", 3));
    ASSERT_TRUE(s);
    EXPECT_EQ(SysStringLen(s.get()), 3u);
    EXPECT_EQ(com::BstrView(s.get()), std::u16string_view(u"a\0b", 3));
    EXPECT_EQ(s.get()[3], u'\0');

    com::UniqueBstr zeroed(SysAllocStringLen(nullptr, 2));
    EXPECT_EQ(com::BstrView(zeroed.get()), std::u16string_view(u"\0\0", 2));
    com::UniqueBstr plain(SysAllocString(u"Plan"));
    EXPECT_EQ(SysStringLen(plain.get()), 4u);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    // This many two-byte characters overflow a 32-bit byte count, so the call must fail instead of
    // allocating a wrapped, small size.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    SysFreeString(nullptr);
}

TEST(Utf, ConvertsValidTextBothWays)
{
    for (const char* text : {"", "Plan A", "Bygg \xC3\x85r", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        auto wide = com::Utf8ToUtf16(text);
        ASSERT_TRUE(wide) << text;
        EXPECT_EQ(com::Utf16ToUtf8(*wide), text);
    }
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(com::Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

TEST(Utf, RefusesMalformedText)
{
    // In order: an overlong NUL, an overlong three-byte form, the surrogate U+D800, U+110000 just
    // past the last code point, a lone lead byte, a lone continuation byte, a byte UTF-8 does not
    // use, and a three-byte sequence cut after two.
    for (const char* bad : {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\x80",
                            "ok\xFF", "\xE2\x82"})
        EXPECT_FALSE(com::Utf8ToUtf16(bad)) << testing::PrintToString(bad);
    for (std::u16string bad : {std::u16string(u"\xD83D"), std::u16string(u"\xDE00x"), std::u16string(u"\xD83Dx")})
        EXPECT_FALSE(com::Utf16ToUtf8(bad));
}

TEST(SystemMessage, GivesTheSystemTextWithItsLineEnd)
{
    EXPECT_EQ(com::SystemMessageText(E_POINTER), "Invalid pointer\n");
    EXPECT_EQ(com::SystemMessageText(E_NOINTERFACE), "No such interface supported\n");
    EXPECT_EQ(com::SystemMessageText(REGDB_E_CLASSNOTREG), "Class not registered\n");
    EXPECT_EQ(com::SystemMessageText(E_FAIL), "Unspecified error\n");
    // 0x8007 marks a wrapped Win32 error, here 0x459 or 1113, so its text comes from the Win32
    // messages.
    EXPECT_EQ(com::SystemMessageText(static_cast<HRESULT>(0x80070459u)),
              "No mapping for the Unicode character exists in the target multi-byte code page.\n");
    EXPECT_EQ(com::SystemMessageText(static_cast<HRESULT>(0x8004DEADu)), "");
}

// Two interfaces, one derived from the other, on one object.
struct IShape : IUnknown {
    static constexpr IID iid = com::MakeGuid("{0F6A2D10-0000-4000-8000-000000000001}");
    using Base = IUnknown;
    virtual int sides() = 0;
};
struct ISquare : IShape {
    static constexpr IID iid = com::MakeGuid("{0F6A2D10-0000-4000-8000-000000000002}");
    using Base = IShape;
};
struct IOther : IUnknown {
    static constexpr IID iid = com::MakeGuid("{0F6A2D10-0000-4000-8000-000000000003}");
    using Base = IUnknown;
};

class Square final : public com::ComObject<ISquare, ISupportErrorInfo> {
public:
    explicit Square(bool& destroyed) : destroyed_(destroyed) {}
    ~Square() override { destroyed_ = true; }
    int sides() override { return 4; }
    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }

private:
    bool& destroyed_;
};

TEST(ComObject, AnswersForTheInterfaceChainAndDiesWithItsLastReference)
{
    // Declared outside the inner block because the object holds a reference to it and writes to it
    // in its destructor, when the last pointer goes.
    bool destroyed = false;
    {
        ComPtr<ISquare> square = com::make<Square>(destroyed);
        ComPtr<IShape> shape;
        ASSERT_EQ(square.queryInterface(shape), S_OK);
        EXPECT_EQ(shape->sides(), 4);
        ComPtr<IUnknown> a, b;
        ASSERT_EQ(shape.queryInterface(a), S_OK);
        ComPtr<ISupportErrorInfo> support;
        ASSERT_EQ(square.queryInterface(support), S_OK);
        ASSERT_EQ(support.queryInterface(b), S_OK);
        // One pointer came through IShape and the other through ISupportErrorInfo. COM has clients
        // compare IUnknown pointers to tell objects apart, so both routes must give the same one.
        EXPECT_EQ(a.get(), b.get()) << "one identity for IUnknown";

        ComPtr<IOther> other;
        EXPECT_EQ(square.queryInterface(other), E_NOINTERFACE);
        EXPECT_FALSE(other);
        EXPECT_EQ(square->QueryInterface(IShape::iid, nullptr), E_POINTER);
    }
    EXPECT_TRUE(destroyed);
}

class ComRuntimeTest : public ::testing::Test {
protected:
    // S_FALSE would mean that an earlier test left the thread initialised, so only S_OK will do.
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }

    // Stores the path as the key's default value, so a second call for the same class replaces the
    // first path. A failing ASSERT here leaves only this helper, not the calling test.
    static void registerServer(const CLSID& clsid, const std::string& path)
    {
        TRegistry reg(HKEY_CLASSES_ROOT);
        ASSERT_TRUE(reg.OpenKey("CLSID\\" + com::GuidToString(clsid) + "\\InprocServer32", true));
        reg.WriteString("", path);
    }
    static HRESULT create(const CLSID& clsid, ComPtr<ITestFailer>& out,
                          std::uint32_t context = CLSCTX_INPROC_SERVER)
    {
        return CoCreateInstance(clsid, nullptr, context, ITestFailer::iid, out.putVoid());
    }
};

TEST_F(ComRuntimeTest, InitialisationCounts)
{
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
}

// Uses TEST and not the fixture, whose SetUp would initialise the thread.
TEST(ComRuntime, CreationNeedsAnInitialisedThread)
{
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, object.putVoid()),
              CO_E_NOTINITIALIZED);
}

TEST_F(ComRuntimeTest, CreationFailuresHaveTheirCodes)
{
    ComPtr<ITestFailer> failer;
    // The steps below build on one another through the registry. This one must come first, while
    // the class has no key.
    EXPECT_EQ(create(CLSID_TestServer, failer), REGDB_E_CLASSNOTREG);

    registerServer(CLSID_TestServer, "");
    EXPECT_EQ(create(CLSID_TestServer, failer), REGDB_E_CLASSNOTREG);

    registerServer(CLSID_TestServer, TEST_SERVER_MODULE);
    EXPECT_EQ(create(CLSID_TestServer, failer, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);

    registerServer(CLSID_TestServer, std::string(TEST_SERVER_MODULE) + ".missing");
    // 0x7E is Win32 error 126, module not found; 0x7F below is 127, procedure not found, for a
    // module that loads but lacks the entry point.
    EXPECT_EQ(create(CLSID_TestServer, failer), static_cast<HRESULT>(0x8007007Eu));

    registerServer(CLSID_TestNoExport, TEST_NO_EXPORT_MODULE);
    EXPECT_EQ(create(CLSID_TestNoExport, failer), static_cast<HRESULT>(0x8007007Fu));

    // A module serving another class than the one registered.
    registerServer(CLSID_TestNoExport, TEST_SERVER_MODULE);
    // The module loads and is asked for the class, but its DllGetClassObject knows only
    // CLSID_TestServer.
    EXPECT_EQ(create(CLSID_TestNoExport, failer), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(failer);

    TRegistry reg(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey("CLSID\\" + com::GuidToString(CLSID_TestServer) + "\\InprocServer32", false));
    // An integer where the path string belongs: the value exists but has the wrong type, which is
    // reported apart from a missing registration.
    reg.WriteInteger("", 1);
    EXPECT_EQ(create(CLSID_TestServer, failer), REGDB_E_READREGDB);
}

TEST_F(ComRuntimeTest, ErrorInformationCrossesFromTheServerToTheCaller)
{
    registerServer(CLSID_TestServer, TEST_SERVER_MODULE);
    ComPtr<ITestFailer> failer;
    ASSERT_EQ(create(CLSID_TestServer, failer), S_OK);
    ComPtr<IUnknown> aggregate;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServer, failer.get(), CLSCTX_INPROC_SERVER, IUnknown::iid,
                               aggregate.putVoid()),
              CLASS_E_NOAGGREGATION);
    ComPtr<ISupportErrorInfo> none;
    // The factory does make the object, but it implements only ITestFailer, so the query for this
    // interface fails.
    EXPECT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, ISupportErrorInfo::iid,
                               none.putVoid()),
              E_NOINTERFACE);

    EXPECT_EQ(failer->Fail(E_FAIL, "Database is locked \xE2\x80\x94 try again"), E_FAIL);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    ASSERT_TRUE(info);
    BSTR text = nullptr;
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    // GetDescription hands the string to the caller, who must free it; the owner does so even if a
    // check fails.
    com::UniqueBstr owned(text);
    EXPECT_EQ(com::Utf16ToUtf8(com::BstrView(text)), "Database is locked \xE2\x80\x94 try again");

    ComPtr<IErrorInfo> again;
    EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE) << "fetching hands the error over";
    EXPECT_FALSE(again);

    EXPECT_EQ(failer->Fail(E_INVALIDARG, "stale"), E_INVALIDARG);
    // Leaves "stale" unfetched and ends the fixture's initialisation. The thread is initialised
    // again because TearDown will uninitialise it once more.
    CoUninitialize();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE) << "the apartment's end drops its error";
}

}  // namespace
