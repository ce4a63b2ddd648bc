#pragma once
// The markup edit dialogs: text, link, rectangle family, line family, arrow and dimension line.
// Each reads the program's markup object when created and writes it back on OK only.
#include <QDialog>
#include <QString>

#include <vector>

class IRxDoc;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class TFraRedEditGeneral;
class TRxRedline;

// Radio buttons of one choice; the index of a button is its place in the list.
struct TRadioChoice {
    QGroupBox* Group = nullptr;
    std::vector<QRadioButton*> Buttons;
    int Checked() const;   // -1 when none is
    void Check(int index);
};

// OK, Cancel and "&Help" under a dialog's own controls.
class TFrmRedEditBase : public QDialog {
    Q_OBJECT
public:
    // OK: closes with OK when the dialog's checks allow.
    void btnOKClick();

protected:
    TFrmRedEditBase(QWidget* owner, const QString& caption, int helpContext);
    // True when the values may be written and the dialog closed.
    virtual bool CanClose() { return true; }
    virtual void WriteBack() {}
    QVBoxLayout* Body;

private:
    int helpContext_;
};

class TFrmRedTextEdit : public TFrmRedEditBase {
    Q_OBJECT
public:
    TFrmRedTextEdit(QWidget* owner, TRxRedline* ARxRedline, IRxDoc* ARxDoc, bool AIgnoreStyle);
    void SetRxText(const QString& text);
    bool IgnoreStyles() const { return ignoreStyles_; }
    void SetIgnoreStyles(bool v);
    // The frame style code of the controls: 0 without a frame.
    int FrameStyle() const;

    QPlainTextEdit* edText;
    QWidget* pnlStyle;
    QCheckBox* cbFrameText;
    TRadioChoice rgFrameShape;   // "Rectangle", "Rounded rectangle", "Talk bubble"
    TRadioChoice rgFrameKind;    // "Outlined", "Edged"
    TFraRedEditGeneral* FraRedEditGeneral;

protected:
    bool CanClose() override;
    void WriteBack() override;

private:
    void frameTextClick();
    TRxRedline* FRxRedline;
    IRxDoc* FRxDoc;
    bool ignoreStyles_ = false;
};

class TFrmRedLinkEdit : public TFrmRedEditBase {
    Q_OBJECT
public:
    explicit TFrmRedLinkEdit(QWidget* owner);
    QString Path() const;
    void SetPath(const QString& path);
    void btnBrowseClick();
    void btnOpenClick();

    QLineEdit* edPath;
    QPushButton* btnBrowse;
    QPushButton* btnOpen;

protected:
    bool CanClose() override;
    void showEvent(QShowEvent* event) override;
};

// The rectangle, line and arrow dialogs: a sub type, an alternative and the general frame.
class TFrmRedShapeEdit : public TFrmRedEditBase {
    Q_OBJECT
public:
    virtual int DrawSubType() const = 0;
    virtual void SetDrawSubType(int v) = 0;
    virtual int DrawAlternative() const = 0;
    virtual void SetDrawAlternative(int v) = 0;
    TFraRedEditGeneral* FraRedEditGeneral;

protected:
    TFrmRedShapeEdit(QWidget* owner, const QString& caption, int helpContext, IRxDoc* ARxDoc);
    // Reads the markup object: the order of sub type and alternative is the dialog's own.
    void InitFromMarkup(bool alternativeFirst);
    void WriteBack() override;
    IRxDoc* FRxDoc;
};

class TFrmRedRectangleEdit : public TFrmRedShapeEdit {
    Q_OBJECT
public:
    TFrmRedRectangleEdit(QWidget* owner, IRxDoc* ARxDoc);
    int DrawSubType() const override;
    void SetDrawSubType(int v) override;
    int DrawAlternative() const override;
    void SetDrawAlternative(int v) override;
    TRadioChoice rgSubType;       // codes 0..3
    TRadioChoice rgAlternative;   // codes 1..3
};

class TFrmRedLineEdit : public TFrmRedShapeEdit {
    Q_OBJECT
public:
    TFrmRedLineEdit(QWidget* owner, IRxDoc* ARxDoc);
    int DrawSubType() const override;
    void SetDrawSubType(int v) override;
    int DrawAlternative() const override;
    void SetDrawAlternative(int v) override;
    // Enables the alternatives for the chosen line type; an area measurement is always hatched.
    void ApplyLineTypeRule();
    TRadioChoice rgSubType;       // codes 1..3
    TRadioChoice rgAlternative;   // codes 0..4
};

class TFrmRedArrowEdit : public TFrmRedShapeEdit {
    Q_OBJECT
public:
    TFrmRedArrowEdit(QWidget* owner, IRxDoc* ARxDoc);
    int DrawSubType() const override;
    void SetDrawSubType(int v) override;
    int DrawAlternative() const override;
    void SetDrawAlternative(int v) override;
    TRadioChoice rgSubType;          // 0 "Arrow", 1 "Dimension line"
    TRadioChoice rgArrow;            // alternatives of sub type 0
    TRadioChoice rgDimensionLine;    // alternatives of sub type 1

private:
    void enableSubType(int subType);
};
