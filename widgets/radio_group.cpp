#include "widgets/radio_group.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace widgets {

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent) : QGroupBox(caption, parent)
{
    auto* layout = new QVBoxLayout(this);
    for (const QString& item : items) {
        auto* button = new QRadioButton(item, this);
        layout->addWidget(button);
        buttons_.push_back(button);
        connect(button, &QRadioButton::clicked, this, [this] {
            if (onClick_)
                onClick_();
        });
    }
}

int RadioGroup::itemIndex() const
{
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i]->isChecked())
            return static_cast<int>(i);
    }
    return -1;
}

void RadioGroup::setItemIndex(int index)
{
    if (QRadioButton* b = button(index))
        b->setChecked(true);
}

QString RadioGroup::itemCaption(int index) const
{
    const QRadioButton* b = button(index);
    return b != nullptr ? b->text() : QString();
}

void RadioGroup::setItemCaption(int index, const QString& caption)
{
    if (QRadioButton* b = button(index)) {
        b->setText(caption);
        // A longer caption must reach the layout the group stands in, or it is clipped to the old width.
        updateGeometry();
    }
}

QRadioButton* RadioGroup::button(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return buttons_[static_cast<std::size_t>(index)];
}

} // namespace widgets
