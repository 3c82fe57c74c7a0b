#!/bin/sh
# Makes the certificates the TLS tests use, with fresh keys, into the folder given:
#   ca.pem ca.key                   a test CA
#   good.pem good.key               127.0.0.1 and localhost, signed by the CA
#   wronghost.pem wronghost.key     another host name only, signed by the CA
#   expired.pem expired.key         127.0.0.1 and localhost, signed by the CA, expired in 2020
#   notyet.pem notyet.key           127.0.0.1 and localhost, signed by the CA, valid from 2090
#   selfsigned.pem selfsigned.key   127.0.0.1 and localhost, signed by itself
# A test run elsewhere (no openssl program) can be pointed at a folder made here.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
mkdir -p "$1"
cd "$1"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
loopback="subjectAltName=IP:127.0.0.1,DNS:localhost"

key ca
openssl req -x509 -new -key ca.key -out ca.pem -days 3650 -subj "/CN=Quillon Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

# The "ca" command is the one that takes any validity dates, past ones included.
cat > ca.cnf <<CNF
[ca]
default_ca = testca
[testca]
database = index.txt
new_certs_dir = issued
serial = serial
default_md = sha256
policy = anyname
unique_subject = no
[anyname]
commonName = supplied
CNF
: > index.txt
echo 01 > serial
mkdir -p issued

# sign NAME SUBJECT_ALT_NAME START END
sign() {
    key "$1"
    openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1"
    printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
    openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in "$1.csr" -out "$1.pem" \
        -startdate "$3" -enddate "$4" -extfile "$1.ext" 2>/dev/null
}
now=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
later=$(date -u -d '+10 years' +%Y%m%d%H%M%SZ)
sign good "$loopback" "$now" "$later"
sign wronghost "subjectAltName=DNS:wrong-host.invalid" "$now" "$later"
sign expired "$loopback" 20200101000000Z 20200201000000Z
sign notyet "$loopback" 20900101000000Z 20910101000000Z

key selfsigned
openssl req -x509 -new -key selfsigned.key -out selfsigned.pem -days 3650 -subj "/CN=127.0.0.1" \
    -addext "$loopback"
