#pragma once

#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

namespace ui
{

// A screen of two fields and a button, each named after the screen ("screenField", ...), for
// the tests of what windows and alerts do with the keys.
class FieldsScreen : public ViewController
{
public:
    explicit FieldsScreen(const QString &name)
        : m_name(name)
    {
        setPreferredContentSize(QSize(240, 160));
    }
    std::function<void()> pressed;
    // How the screen answers the close of its window; a plain dismissal when unset.
    std::function<void()> closedByUser;
    QLineEdit *field() { return view()->findChild<QLineEdit *>(m_name + QStringLiteral("Field")); }

    void dismissByUser() override
    {
        if (closedByUser)
            closedByUser();
        else
            ViewController::dismissByUser();
    }

protected:
    QWidget *loadView() override
    {
        auto *root = new QWidget;
        auto *layout = new QVBoxLayout(root);
        auto *first = new QLineEdit(root);
        first->setObjectName(m_name + QStringLiteral("First"));
        auto *field = new QLineEdit(root);
        field->setObjectName(m_name + QStringLiteral("Field"));
        auto *button = new QPushButton(m_name, root);
        button->setObjectName(m_name + QStringLiteral("Button"));
        connect(button, &QPushButton::clicked, this, [this] {
            if (pressed)
                pressed();
        });
        for (QWidget *widget :
            { static_cast<QWidget *>(first), static_cast<QWidget *>(field), static_cast<QWidget *>(button) })
            layout->addWidget(widget);
        return root;
    }

private:
    QString m_name;
};

// A window of a screen of fields, the window active and its field with the keys.
struct FieldsWindowTest : ::testing::Test {
    FieldsScreen root { QStringLiteral("window") };
    TestDriver driver { &root, QSize(640, 480) };

    void SetUp() override
    {
        driver.window()->activateWindow();
        root.field()->setFocus();
        driver.step(0);
        ASSERT_EQ(TestDriver::keyReceiver(), root.field());
    }
};

} // namespace ui
