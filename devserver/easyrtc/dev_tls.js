// The development CA and server certificates of the video-room servers, made with openssl.
//
// A folder holds ca.pem/ca.key (the dev CA: the HTTP API server's when it shares the folder) and
// other-ca.pem (a CA that signs nothing of ours, for tests that must refuse it). Each server asks
// for a certificate of its subjectAltName and gets easyrtc-<tag>.pem/.key signed by the CA; files
// older than a day are made again. Nothing here is ever committed.
"use strict";
const childProcess = require("child_process");
const crypto = require("crypto");
const fs = require("fs");
const path = require("path");

function openssl(args) {
  childProcess.execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
}

function fresh(file) {
  try {
    return Date.now() - fs.statSync(file).mtimeMs < 86400 * 1000;
  } catch (e) {
    return false;
  }
}

function makeCa(dir, name) {
  const key = path.join(dir, name + ".key");
  const cert = path.join(dir, name + ".pem");
  if (!fs.existsSync(cert)) {
    openssl(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
      "-keyout", key, "-out", cert, "-days", "7", "-subj", "/CN=Zuna dev test CA " + name,
      "-addext", "basicConstraints=critical,CA:TRUE",
      "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
    fs.chmodSync(key, 0o600);
  }
  return { key, cert };
}

// Returns {key, cert, ca}: PEM file paths of a server certificate for |san| (such as
// "IP:127.0.0.2") signed by the CA of |dir| (made when missing).
function serverCertificate(dir, san) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const ca = makeCa(dir, "ca");
  makeCa(dir, "other-ca");
  const tag = crypto.createHash("sha256").update(san).digest("hex").slice(0, 8);
  const key = path.join(dir, "easyrtc-" + tag + ".key");
  const cert = path.join(dir, "easyrtc-" + tag + ".pem");
  if (!fresh(cert) || fs.statSync(cert).mtimeMs < fs.statSync(ca.cert).mtimeMs) {
    const tmp = path.join(dir, "easyrtc-" + tag + "." + process.pid);
    openssl(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
      "-keyout", tmp + ".key", "-out", tmp + ".csr", "-subj", "/CN=zuna dev video server"]);
    fs.chmodSync(tmp + ".key", 0o600);
    fs.writeFileSync(tmp + ".ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" +
      "subjectAltName=" + san + "\n");
    openssl(["x509", "-req", "-in", tmp + ".csr", "-CA", ca.cert, "-CAkey", ca.key,
      "-CAcreateserial", "-out", tmp + ".pem", "-days", "7", "-extfile", tmp + ".ext"]);
    fs.renameSync(tmp + ".key", key);
    fs.renameSync(tmp + ".pem", cert);
    fs.rmSync(tmp + ".csr", { force: true });
    fs.rmSync(tmp + ".ext", { force: true });
  }
  return { key, cert, ca: ca.cert };
}

// The command line of both servers: --host, --port, --tls-dir, --san, --watch-stdin.
function parseArgs(argv, defaults) {
  const args = Object.assign({ host: "127.0.0.2", port: 8443, tlsDir: "", san: "", watchStdin: false }, defaults);
  for (let i = 2; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(a + " wants a value");
      return argv[++i];
    };
    if (a === "--host") args.host = value();
    else if (a === "--port") args.port = parseInt(value(), 10);
    else if (a === "--tls-dir") args.tlsDir = value();
    else if (a === "--san") args.san = value();
    else if (a === "--watch-stdin") args.watchStdin = true;
    else throw new Error("unknown argument " + a);
  }
  if (!args.tlsDir) throw new Error("--tls-dir is required");
  if (!args.san) args.san = (args.host.includes(":") ? "IP:" : (/^[0-9.]+$/.test(args.host) ? "IP:" : "DNS:")) + args.host;
  return args;
}

// Ends the process when its parent (a test) closes our standard input.
function exitWithStdin() {
  process.stdin.on("data", () => {});
  process.stdin.on("end", () => process.exit(0));
  process.stdin.on("error", () => process.exit(0));
}

module.exports = { serverCertificate, parseArgs, exitWithStdin };
