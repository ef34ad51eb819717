/*
 * Emits aboutToShowPopup before the list opens, so handlers can refresh its entries first.
 */
#include "app/PortList.h"

void PortList::showPopup()
{
    emit aboutToShowPopup();
    QComboBox::showPopup();
}

#include "moc_PortList.cpp"
