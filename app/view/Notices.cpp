/*
 * Picks the two notices shown at the bottom of the window for a language code, from a fixed table
 * of translations that each name the font their script needs. chooseNotices walks the table in
 * order and compares the code exactly. The first matching row is used only if its font could be
 * made at start-up. A matching row whose font is missing, and a code with no row, both get the
 * English notices in the application font. The table holds UTF-8 byte strings, turned into
 * juce::String only when a result is returned.
 */
#include "app/view/Notices.h"

namespace tarn::app
{

namespace
{

// One language's entry: its code, the font its script needs and its two notices as UTF-8 bytes.
struct NoticeRow
{
    const char* code;
    NoticeFont font;
    const char* powerOff;  // UTF-8
    const char* closeApps; // UTF-8
};

// The fallback for a code with no row or a row whose font is missing; plain ASCII, so the UTF-8
// reading leaves them as written.
constexpr const char* englishPowerOff = "Once firmware programming is complete, the Tarn device must be turned off to activate the new firmware.";
constexpr const char* englishCloseApps = "Please close all other applications before programming the firmware.";

// Matched exactly, case included.
const NoticeRow rows[] = {
    {"es", NoticeFont::application,
     "Una vez completada la programación del firmware, el dispositivo Tarn debe ser apagado para activar el nuevo firmware.",
     "Por favor, cierre todas las demás aplicaciones antes de programar el firmware."},
    {"fr", NoticeFont::application,
     "Une fois la programmation du firmware terminée, le dispositif Tarn doit être éteint pour activer le nouveau firmware.",
     "Veuillez fermer toutes les autres applications avant de programmer le firmware."},
    {"ru", NoticeFont::application,
     "После завершения программирования микропрограммы устройство Tarn необходимо выключить, чтобы активировать новую микропрограмму.",
     "Перед программированием микропрограммы закройте все другие приложения."},
    {"pt", NoticeFont::application,
     "Assim que a programação do firmware estiver concluída, o dispositivo Tarn deve ser desligado para que o novo firmware se torne ativo.",
     "Feche todos os outros aplicativos antes de programar o firmware."},
    {"id", NoticeFont::application,
     "Setelah pemrograman firmware selesai, perangkat Tarn harus dimatikan agar firmware baru menjadi aktif.",
     "Harap tutup semua aplikasi lain sebelum memprogram firmware."},
    {"it", NoticeFont::application,
     "Una volta completata la programmazione del firmware, il dispositivo Tarn deve essere spento per attivare il nuovo firmware.",
     "Si prega di chiudere tutte le altre applicazioni prima di programmare il firmware."},
    {"de", NoticeFont::application,
     "Sobald die Firmware-Programmierung abgeschlossen ist, muss das Tarn-Gerät ausgeschaltet werden, damit die neue Firmware aktiv wird.",
     "Bitte schließen Sie alle anderen Anwendungen, bevor Sie die Firmware programmieren."},
    {"sv", NoticeFont::application,
     "När programmeringen av den fasta programvaran är klar måste Tarn - enheten stängas av för att aktivera den nya fasta programvaran.",
     "Stäng alla andra program innan du programmerar den fasta programvaran."},
    {"da", NoticeFont::application,
     "Når programmeringen af firmware er afsluttet, skal Tarn-enheden slukkes, for at den nye firmware kan blive aktiv.",
     "Luk alle andre programmer, før du programmerer firmware."},
    {"fi", NoticeFont::application,
     "Kun laiteohjelmiston ohjelmointi on valmis, Tarn-laite on kytkettävä pois päältä uuden laiteohjelmiston aktivoimiseksi.",
     "Sulje kaikki muut sovellukset ennen laiteohjelmiston ohjelmointia."},
    {"nl", NoticeFont::application,
     "Zodra het programmeren van de firmware is voltooid, moet het Tarn-apparaat worden uitgeschakeld om de nieuwe firmware actief te laten worden.",
     "Sluit alle andere toepassingen voordat u firmware gaat programmeren."},
    {"el", NoticeFont::application,
     "Μόλις ολοκληρωθεί ο προγραμματισμός του υλικολογισμικού, η συσκευή Tarn πρέπει να απενεργοποιηθεί για να ενεργοποιηθεί το νέο υλικολογισμικό.",
     "Παρακαλούμε κλείστε όλες τις άλλες εφαρμογές πριν από τον προγραμματισμό του υλικολογισμικού."},
    {"iw", NoticeFont::hebrew,
     "לאחר השלמת תכנות הקושחה, יש לכבות את מכשיר Tarn כדי שהקושחה החדשה תפעל.",
     "אנא סגור את כל שאר היישומים לפני תכנות הקושחה."},
    {"ja", NoticeFont::japanese,
     "ファームウェアの書き込みが完了したら、新しいファームウェアを有効にするために、Tarnデバイスの電源を切る必要があります。",
     "ファームウェアのプログラミングを行う前に、他のアプリケーションをすべて閉じてください。"},
    {"zh", NoticeFont::chinese,
     "固件编程完成后，必须关闭 Tarn 设备才能激活新固件。",
     "在编程固件之前，请关闭所有其他应用程序。"},
    {"ko", NoticeFont::korean,
     "펌웨어 프로그래밍이 완료되면, 새로운 펌웨어를 활성화하기 위해 Tarn 장치를 꺼야 합니다.",
     "펌웨어를 프로그래밍하기 전에 다른 모든 응용 프로그램을 닫아 주십시오."},
};

// The application font always counts as present, because it is the font every fallback uses; the
// other fonts follow the flags that start-up filled in.
bool fontExists(NoticeFont font, const AvailableNoticeFonts& available)
{
    switch (font)
    {
    case NoticeFont::application: return true;
    case NoticeFont::hebrew: return available.hebrew;
    case NoticeFont::japanese: return available.japanese;
    case NoticeFont::chinese: return available.chinese;
    case NoticeFont::korean: return available.korean;
    }
    // Reached only for a value outside the enumerators, which is then treated as a missing font.
    return false;
}

// Wrapping the pointer in CharPointer_UTF8 makes JUCE decode multi-byte sequences, so accented and
// non-Latin letters come through intact.
juce::String utf8(const char* text) { return juce::String(juce::CharPointer_UTF8(text)); }

} // namespace

Notices chooseNotices(const juce::String& languageCode, const AvailableNoticeFonts& available)
{
    // The code exactly as the platform layer reports it (Hebrew as "iw").
    for (const auto& row : rows)
    {
        // juce::String compared with a C string is exact and case-sensitive: "ES" or "es-ES"
        // matches no row.
        if (languageCode != row.code)
            continue;
        // break rather than continue: each code appears once in the table, so no later row can
        // match, and the search goes straight to the English fallback. For example, "ko" with
        // available.korean false returns the English texts and NoticeFont::application.
        if (! fontExists(row.font, available))
            break;
        // The font goes back with the texts so that the caller draws them with the face their
        // script needs.
        return {utf8(row.powerOff), utf8(row.closeApps), row.font};
    }
    return {utf8(englishPowerOff), utf8(englishCloseApps), NoticeFont::application};
}

} // namespace tarn::app
