#pragma once
// A shown viewer frame of 800 x 600 with its command entries and engine put back afterwards.
#include "tests/engine/fixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>

class FrameFixture : public ::testing::Test {
protected:
    explicit FrameFixture(const char* tag) : tag_(tag) {}
    void SetUp() override
    {
        dir = testsupport::makeTempDir(tag_);
        frame = std::make_unique<TFraCViewBtn>(nullptr, true);
        frame->resize(800, 600);
        frame->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        frame.reset();
        CommandEntries().Reset();
        SetRxEngineEnabled(false);
    }
    QString write(const char* name, const QByteArray& data)
    {
        const QString p = fx::path(dir, name);
        fx::writeFile(p, data);
        return p;
    }
    TFraCViewImg& image() { return *frame->FraCViewImg1; }

    std::filesystem::path dir;
    std::unique_ptr<TFraCViewBtn> frame;

private:
    const char* tag_;
};
