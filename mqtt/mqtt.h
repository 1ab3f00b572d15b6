#pragma once

// mqtt/: MQTT on Debian's libmosquitto. MqttClient is one broker
// connection driven by the Qt event loop of its thread (the MqttLink driver
// program uses it too); MqttExport publishes the update cycle's changes of
// live values to a broker, dropping its oldest values rather than ever
// making the cycle wait.
//
// Threads: each object belongs to the thread it lives in. In the server the
// export lives in a thread of its own ("zd-mqtt-export"), fed through
// queued connections.
