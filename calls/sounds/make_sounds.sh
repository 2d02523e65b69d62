#!/bin/sh
# Makes the application's short sounds as 16-bit mono 8 kHz WAV tones with sox. The names are the
# ones the sound manager plays; the contents are WAV whatever the extension says.
set -eu
cd "$(dirname "$0")"
tone() {  # tone <file> <seconds> <synth arguments...>
  out=$1 len=$2
  shift 2
  sox -q -n -r 8000 -c 1 -b 16 -e signed-integer "tmp.wav" synth "$len" "$@" vol 0.5
  mv tmp.wav "$out"
}
for n in 1 2 3 4 5 6 7; do tone "ringback$n.mp3" 1.0 sine 425; done
tone ringtone.caf 0.8 sine 480 sine 620 remix -
tone busy.mp3 0.5 sine 620
for l in en-GB en ar es fr zh pt ja ko de ru tr; do tone "voicemail_$l.mp3" 0.6 sine 350; done
tone sendbeep.mp3 0.1 sine 1200
tone sms.caf 0.2 sine 1500
tone wts.mp3 0.15 sine 900
tone wtf.mp3 0.15 sine 700
# Keypad files by file number: 00 is the "0" key, 10 "*", 11 "#".
set -- "941 1336" "697 1209" "697 1336" "697 1477" "770 1209" "770 1336" "770 1477" "852 1209" \
  "852 1336" "852 1477" "941 1209" "941 1477"
i=0
for pair in "$@"; do
  lo=${pair% *} hi=${pair#* }
  tone "$(printf 'DTMF_%02d.wav' "$i")" 0.15 sine "$lo" sine "$hi" remix -
  i=$((i + 1))
done
