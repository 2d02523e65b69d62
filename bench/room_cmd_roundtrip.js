// The anchor of the room benchmark: two npm socket.io-client connections join one EasyRTC room and
// bounce "easyrtcCmd" messages (an offer one way, an answer back) through the server.
//   node room_cmd_roundtrip.js <node_modules dir> <https URL> <CA file> <round trips>
// Prints "ROUNDTRIP_US <mean microseconds>" and exits.
"use strict";
const fs = require("fs");
const path = require("path");
const [modules, url, caFile, countText] = process.argv.slice(2);
const { io } = require(path.join(modules, "socket.io-client"));
const count = parseInt(countText, 10);
const ca = fs.readFileSync(caFile);

function member() {
  const socket = io(url, { transports: ["websocket"], ca, reconnection: false });
  return new Promise((resolve, reject) => {
    socket.on("connect_error", reject);
    socket.on("connect", () => {
      const auth = { msgType: "authenticate", msgData: { applicationName: "easyrtc.multiparty", setUserCfg: {},
                                                         roomJoin: { bench: { roomName: "bench" } }, apiVersion: "1.0.13" } };
      socket.emit("easyrtcAuth", auth, (ack) => resolve({ socket, id: ack.msgData.easyrtcid }));
    });
  });
}

(async () => {
  const a = await member();
  const b = await member();
  const payload = { type: "offer", sdp: "v=0\r\n" };
  b.socket.on("easyrtcCmd", (msg) => {
    if (msg.msgType === "offer") b.socket.emit("easyrtcCmd", { msgType: "answer", targetEasyrtcid: a.id, msgData: { type: "answer", sdp: "v=0\r\n" } }, () => {});
  });
  let done = 0;
  const t0 = process.hrtime.bigint();
  await new Promise((resolve) => {
    const send = () => a.socket.emit("easyrtcCmd", { msgType: "offer", targetEasyrtcid: b.id, msgData: payload }, () => {});
    a.socket.on("easyrtcCmd", (msg) => {
      if (msg.msgType !== "answer") return;
      if (++done === count) return resolve();
      send();
    });
    send();
  });
  const us = Number(process.hrtime.bigint() - t0) / 1000 / count;
  console.log("ROUNDTRIP_US " + us.toFixed(1));
  a.socket.close();
  b.socket.close();
  process.exit(0);
})().catch((e) => {
  console.error("room bench: " + e);
  process.exit(1);
});
