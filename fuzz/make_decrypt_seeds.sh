#!/bin/sh
# make_decrypt_seeds.sh -- the seeds of fuzz_decrypt: small archives under
# the password "password" from 7-Zip (ZipCrypto deflated and stored,
# AES-128 and AES-256 as AE-2) and bsdtar (traditional encryption with a
# data descriptor, AES-256 as AE-1).  Run from the source tree:
#   sh fuzz/make_decrypt_seeds.sh
set -eu
out=$(pwd)/fuzz/corpus/fuzz_decrypt
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out" "$tmp/d"
cd "$tmp"
printf 'text that deflates, text that deflates, text that deflates\n' > d/t.txt
printf '\001\377\020\200' > d/b.bin
7z a -tzip -ppassword -mem=ZipCrypto zipcrypto.zip d/t.txt d/b.bin >/dev/null
7z a -tzip -mx=0 -ppassword -mem=ZipCrypto zipcrypto_stored.zip d/t.txt >/dev/null
7z a -tzip -ppassword -mem=AES128 aes128.zip d/t.txt d/b.bin >/dev/null
7z a -tzip -ppassword -mem=AES256 aes256.zip d/t.txt >/dev/null
bsdtar --format zip --options zip:encryption=traditional --passphrase password \
  -cf traditional_descriptor.zip d/t.txt
bsdtar --format zip --options zip:encryption=aes256 --passphrase password -cf ae1_aes256.zip d/t.txt
cp ./*.zip "$out"/
