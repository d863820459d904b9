#pragma once

#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QSize>

class QCheckBox;
class RZSlideshow;

// Two switches: a multiple-choice quiz, and whether its wrong choices are shared among the
// questions. Each writes its setting as it changes.
class RZMultipleChoiceSettingsViewController : public ui::ViewController
{
    Q_OBJECT

public:
    static constexpr QSize kPopoverSize { 320, 600 };

    explicit RZMultipleChoiceSettingsViewController(QObject *parent = nullptr);

    RZSlideshow *slideshow() const { return m_slideshow; }
    void setSlideshow(RZSlideshow *slideshow) { m_slideshow = slideshow; }

    void changeMultipleChoice(bool on);
    void changeShareChoices(bool on);

    QCheckBox *multipleChoiceSwitch();
    QCheckBox *shareChoicesSwitch();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;

private:
    RZSlideshow *m_slideshow = nullptr;
    QPointer<QCheckBox> m_multipleChoiceSwitch;
    QPointer<QCheckBox> m_shareChoicesSwitch;
};
