#pragma once

#include "i18n/TextTable.h"

#include <QString>

// The texts of the device link: the serial number line, the status of a Connect
// that no handheld answered, and the message boxes of the connection and of the
// copies to the device. The message boxes show the same English text in every
// language.
namespace i18n {

// Put before the serial number in the status label.
inline constexpr Row kSerialLinePrefix[] = {
    {kOtherCodes, u"Corvane Ride Serial No. "},
    {Language::French, u"Corvane Ride Numéro de Série "},
    {Language::Dutch, u"Serienummer Corvane Ride "},
    {Language::Finnish, u"Corvane Ride Sarjanumero "},
    {Language::Swedish, u"Corvane Ride Serienummer "},
    {Language::Spanish, u"Número de serie de Corvane Ride "},
    {Language::Portuguese, u"Nº. de série Corvane Ride "},
    {Language::German, u"Corvane Ride-Seriennummer "},
};

// Connect: no handheld answered. What to check, in the status label.
inline constexpr Row kNoHandheldAnswered[] = {
    {kOtherCodes,
     u"No Corvane Ride answered. Check that it is switched on and that its USB cable is plugged into this PC. "
     u"A handheld on its USB cable also needs the link service corvane-linkd to be running. Then try again."},
    {Language::French,
     u"Aucun Corvane Ride n'a répondu. Vérifiez qu'il est allumé et que son câble USB est bien branché sur ce PC. "
     u"Un appareil relié par son câble USB a aussi besoin du service de liaison corvane-linkd en marche. "
     u"Puis réessayez."},
    {Language::Finnish,
     u"Corvane Ride ei vastannut. Tarkista, että laite on päällä ja että sen USB-kaapeli on kytketty tähän "
     u"tietokoneeseen. USB-kaapelilla kytketty laite tarvitsee lisäksi yhteyspalvelun corvane-linkd, jonka on "
     u"oltava käynnissä. Yritä sitten uudelleen."},
    {Language::Swedish,
     u"Ingen Corvane Ride svarade. Kontrollera att den är påslagen och att dess USB-kabel är ansluten till den här "
     u"datorn. En enhet på USB-kabel behöver dessutom att anslutningstjänsten corvane-linkd körs. Försök sedan "
     u"igen."},
};

inline constexpr char16_t kSerialFileNotFound[] = u"Serial number file not found";

// A device file could not be created, by the device's error code.
inline constexpr char16_t kCreateFileExists[] = u"A file already exists with the specified name.";
inline constexpr char16_t kCreateInvalidParameter[] = u"A parameter was invalid.";
inline constexpr char16_t kCreateDiskFull[] = u"Disk if Full.";
inline constexpr char16_t kCreateUnknownError[] = u"An unknown error occurred.";

QString createFileMessage(quint32 deviceError);

// A failure with its number and description, after the heading and a line break.
QString createFolderMessage(int number, const QString &description);
QString copyFileMessage(int number, const QString &description);

// The description of a device error code, for the folder and copy messages.
QString deviceErrorDescription(quint32 deviceError);

// Who writes to a handheld, in English: "corvane-update (process 1234, user ann)",
// as far as each part is known.
QString writerHolderText(const QString &program, qint64 pid, const QString &user);
// Another program writes to the handheld: the message box, and the status label.
QString handheldBusyMessage(const QString &holder);
inline constexpr Row kHandheldBusyStatus[] = {
    {kOtherCodes,
     u"Another program is updating the Corvane Ride. "
     u"\r\n"
     u"Click Update Corvane+ again when it has finished."},
    {Language::French,
     u"Un autre programme met à jour le Corvane Ride. "
     u"\r\n"
     u"Cliquez à nouveau sur Mise à jour du Corvane+ lorsqu'il aura terminé."},
    {Language::Swedish,
     u"Ett annat program uppdaterar Corvane Ride. "
     u"\r\n"
     u"Välj ´Uppdatera Corvane+´ igen när det är klart."},
};

// An update of the handheld was interrupted while it swapped golf.db and golf.inf:
// which pair the next update keeps (its golf.inf version, when it has one).
QString interruptedUpdateMessage(bool keepsNewPair, const QString &version);

} // namespace i18n
