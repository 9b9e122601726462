#include "widgets/labeled_edit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace widgets {

LabeledEdit::LabeledEdit(const QString& label, QWidget* parent, LabelPosition position)
    : QWidget(parent), label_(new QLabel(label, this)), edit_(new QLineEdit(this))
{
    auto* layout =
        new QBoxLayout(position == LabelPosition::kAbove ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(label_);
    layout->addWidget(edit_, 1);
    label_->setBuddy(edit_);
    setFocusProxy(edit_);
}

QString LabeledEdit::text() const
{
    return edit_->text();
}
void LabeledEdit::setText(const QString& text)
{
    edit_->setText(text);
}
QString LabeledEdit::labelText() const
{
    return label_->text();
}

} // namespace widgets
