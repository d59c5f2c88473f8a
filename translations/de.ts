<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ControlPanelUI</name>
    <message>
        <source>Pause Tracking</source>
        <translation>Tracking anhalten</translation>
    </message>
    <message>
        <source>Resume Tracking</source>
        <translation>Tracking fortsetzen</translation>
    </message>
    <message>
        <source>Corvane Tessaly</source>
        <comment>Window Title</comment>
        <translation>Corvane Tessaly</translation>
    </message>
</context>
<context>
    <name>DeviceStatusPanel</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>Camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <source>Tracking Software</source>
        <translation>Tracking-Software</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Quit Control Panel</source>
        <comment>Close Application</comment>
        <translation>Bedienfeld beenden</translation>
    </message>
    <message>
        <source>Open Control Panel</source>
        <translation>Bedienfeld öffnen</translation>
    </message>
    <message>
        <source>Open Visualizer</source>
        <translation>Visualizer öffnen</translation>
    </message>
    <message>
        <source>Corvane Tracking Service</source>
        <translation>Corvane Tracking-Dienst</translation>
    </message>
    <message>
        <source>Vesk Motion Software</source>
        <translation>Vesk Motion Software</translation>
    </message>
    <message>
        <source>Corvane tracking device not connected</source>
        <translation>Corvane-Tracking-Gerät nicht verbunden</translation>
    </message>
    <message>
        <source>Corvane tracking device connected</source>
        <translation>Corvane-Tracking-Gerät verbunden</translation>
    </message>
    <message>
        <source>Tracking paused</source>
        <translation>Tracking angehalten</translation>
    </message>
    <message>
        <source>Corvane %1 is not running</source>
        <translation>Corvane %1 läuft nicht</translation>
    </message>
    <message>
        <source>Tracking Service</source>
        <translation>Tracking-Dienst</translation>
    </message>
    <message>
        <source>You may need to start it manually.</source>
        <comment>Service not running detail text</comment>
        <translation>Eventuell müssen Sie ihn von Hand starten.</translation>
    </message>
</context>
<context>
    <name>NotificationServer</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>QWidget</name>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>Corvane Tracking Service Not Running</source>
        <translation>Corvane Tracking-Dienst läuft nicht</translation>
    </message>
    <message>
        <source>No Device Detected</source>
        <translation>Kein Gerät erkannt</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>Developers: </source>
        <translation>Entwickler: </translation>
    </message>
    <message>
        <source>Resources: </source>
        <translation>Ressourcen: </translation>
    </message>
    <message>
        <source>Support: </source>
        <translation>Support: </translation>
    </message>
</context>
<context>
    <name>StatusWidget</name>
    <message>
        <source>%1 Status</source>
        <translation>%1-Status</translation>
    </message>
    <message>
        <source>GOOD</source>
        <translation>GUT</translation>
    </message>
    <message>
        <source>BAD</source>
        <translation>SCHLECHT</translation>
    </message>
    <message>
        <source>N/A</source>
        <translation>k. A.</translation>
    </message>
    <message>
        <source>Stereo KT40 connected</source>
        <translation>Stereo KT40 verbunden</translation>
    </message>
    <message>
        <source>Vesk Motion Controller connected</source>
        <translation>Vesk Motion Controller verbunden</translation>
    </message>
    <message>
        <source>Tiv connected</source>
        <translation>Tiv verbunden</translation>
    </message>
    <message>
        <source>Firmware update required</source>
        <translation>Firmware-Update nötig</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Tracking</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Gestoppt</translation>
    </message>
</context>
<context>
    <name>SystemNotifications</name>
    <message>
        <source>Corvane tracking service not connected</source>
        <translation>Corvane-Tracking-Dienst nicht verbunden</translation>
    </message>
</context>
<context>
    <name>VeskControlPanel</name>
    <message>
        <source>General</source>
        <comment>Tab Title</comment>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Camera Feed</source>
        <comment>Tab Title</comment>
        <translation>Kamerabild</translation>
    </message>
    <message>
        <source>About</source>
        <comment>Tab Title</comment>
        <translation>Info</translation>
    </message>
    <message>
        <source>System Settings</source>
        <comment>System Settings label</comment>
        <translation>Systemeinstellungen</translation>
    </message>
    <message>
        <source>Web Applications</source>
        <translation>Webanwendungen</translation>
    </message>
    <message>
        <source>The WebSocket server is not supported in this version of the tracking software.</source>
        <translation>Der WebSocket-Server wird von dieser Version der Tracking-Software nicht unterstützt.</translation>
    </message>
    <message>
        <source>Find out more &gt;</source>
        <translation>Mehr erfahren &gt;</translation>
    </message>
    <message>
        <source>Allow Images</source>
        <translation>Bilder erlauben</translation>
    </message>
    <message>
        <source>Send camera images to apps that request it. This is necessary for apps that use the Image API.</source>
        <translation>Kamerabilder an Apps senden, die sie anfordern. Apps, die die Image-API nutzen, brauchen das.</translation>
    </message>
    <message>
        <source>Tracking Status</source>
        <comment>Tracking Status label</comment>
        <translation>Tracking-Status</translation>
    </message>
    <message>
        <source>Troubleshooting Guide</source>
        <translation>Hilfe bei Problemen</translation>
    </message>
    <message>
        <source>Show Software Log</source>
        <translation>Software-Protokoll zeigen</translation>
    </message>
    <message>
        <source>Camera Feed Orientation</source>
        <translation>Ausrichtung des Kamerabilds</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Reversed</source>
        <translation>Umgekehrt</translation>
    </message>
    <message>
        <source>Open Visualizer</source>
        <translation>Visualizer öffnen</translation>
    </message>
    <message>
        <source>Camera mounted correctly</source>
        <translation>Kamera richtig montiert</translation>
    </message>
    <message>
        <source>Camera mounted incorrectly</source>
        <translation>Kamera falsch montiert</translation>
    </message>
    <message>
        <source>Mount camera before choosing camera feed orientation.
In the correct orientation, hands are visible in the Visualizer pointing upwards, with arms entering the view from the bottom of the screen.</source>
        <translation>Montieren Sie die Kamera, bevor Sie die Ausrichtung des Kamerabilds wählen.
In der richtigen Ausrichtung zeigen die Hände im Visualizer nach oben, und die Arme kommen von unten ins Bild.</translation>
    </message>
</context>
</TS>
