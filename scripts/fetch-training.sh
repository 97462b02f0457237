#!/usr/bin/env bash
# Fetches the pictures that data/SR.dic is trained and validated on, from Debian packages, into
# training/ (ignored by git):
#   training/train/     the training pictures (zoomvane-train reads this folder)
#   training/validate/  held-out pictures the trainer never sees (zoomvane-quality reads it)
# and then, through scripts/fetch-edges.sh, the pictures with sharp edges drawn from vectors and
# fonts, and through scripts/draw-level-truths.sh the truths of the drawings' level files
# (training/levels-drawn/) (ZV_NO_EDGES=1 leaves both out).
# Each file is checked against its recorded SHA-256, so every run trains on the same pictures.
# Licences: see docs/training.md and docs/quality.md, and each package's /usr/share/doc/*/copyright,
# kept under training/licences/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=debian-sources.sh
source "$root/scripts/debian-sources.sh"
out="$root/training"
mkdir -p "$out/debs" "$out/extracted" "$out/train" "$out/validate" "$out/licences"

packages=(plasma-workspace-wallpapers mate-backgrounds python3-skimage lomiri-wallpapers-20.04
  lomiri-wallpapers-16.04)

plasma=usr/share/wallpapers
mate=usr/share/backgrounds/mate/nature
skimage=usr/lib/python3/dist-packages/skimage/data
lomiri=usr/share/backgrounds

# set  package  path inside the package  SHA-256
pictures="
train plasma-workspace-wallpapers $plasma/BytheWater/contents/images/2560x1600.jpg c272434ef39f2abf1ed48a15a8910088020f3165329a5092f3940ec9464bc05f
train plasma-workspace-wallpapers $plasma/ColdRipple/contents/images/2560x1600.jpg 05bef6722fc0ed81292cceb3ed026c38d17e510f3c84be7d68610c2b1a723c3f
train plasma-workspace-wallpapers $plasma/DarkestHour/contents/images/2560x1600.jpg 8e3703fae3a3c217b1fc2b399b706cd3720584268d071ba153e4809daa55f1ce
train plasma-workspace-wallpapers $plasma/FallenLeaf/contents/images/2560x1600.jpg 95603a6560c7e8d50e0e03b3f4adbe39c5258c72528e74e4ecaea1daf4e499de
train plasma-workspace-wallpapers $plasma/Grey/contents/images/2560x1600.jpg 88c31d8944b7e6935d1b9a296654c692f0772cb512491713eb30a972a604c0ed
train plasma-workspace-wallpapers $plasma/Kite/contents/images/2560x1600.jpg bdca288ce296a981e80659c021cf707caddc702c0c8d4247e60bd618476d47f8
train plasma-workspace-wallpapers $plasma/OneStandsOut/contents/images/2560x1600.jpg cb507baf1dafdcae362264f3aba9483ed4be5f6c9fdd770f0ec0920c6d9e80fd
train plasma-workspace-wallpapers $plasma/Path/contents/images/2560x1600.jpg 7477457d7f17b736259f1b021864778ad4ba802cf3214e6728181ff29126bba8
train plasma-workspace-wallpapers $plasma/summer_1am/contents/images/2560x1600.jpg c868b50789591dd42910153c768053f1ba0a98cb36bbfc2b7a96a1045d0477f8
train mate-backgrounds $mate/Aqua.jpg 5c30118205982da441bf7e6a1ada636a8a0be879408140b3148280c665ed6bce
train mate-backgrounds $mate/Blinds.jpg f7aac0dcc2e06d0491643e84df3da1d9db7c4610f58806a880d56e074799f600
train mate-backgrounds $mate/Dune.jpg 8a67c2cb0be8c46b70c237311a4fa4d2b4ac7d39568135384787801fa5cc9a91
train mate-backgrounds $mate/FreshFlower.jpg 972b0a0c4e5e3fa93f4f244fc84bc64b121a5eac3aaa5856f1308c1f38a02f8e
train mate-backgrounds $mate/Garden.jpg d3095ee09d425ef23d27155412136cf14fc3c9af76ca58b452f55e23da324e78
train mate-backgrounds $mate/GreenMeadow.jpg 8fa0de0aa4089f7319c9fb7a6d006d4cab6023e8c8853731557cff53567b4832
train mate-backgrounds $mate/RainDrops.jpg 3e4ea9671c28c90a86cf67b3db9daf18c4741587c596333a7529ca589aaa0c16
train mate-backgrounds $mate/Storm.jpg 77ca53077831d3237f73393a91fc879158abc046d852941c26e90de336356957
train mate-backgrounds $mate/TwoWings.jpg 665e5abf8a5399070a91a9a8e455fe071e5b61697ff78fdeda4e9843ef545aeb
train mate-backgrounds $mate/Wood.jpg 19c78500ac00a622e19907ab9cc7d06d46fe08c4a6142759a84195696150ec07
train mate-backgrounds $mate/YellowFlower.jpg 254da96256acb7add685679775a04d1e4a5bc8cd13e5a5a3d61351ce198a5306
train lomiri-wallpapers-16.04 $lomiri/Bridge_by_Sander_Klootwijk.jpg bd86b081f9975e2b83527f71e49b9271a8ab40885428395969d9f7d834d7f050
train lomiri-wallpapers-16.04 $lomiri/Dragonfly_by_Bolly.jpg af5af17841009732def24b09bb1e669a1b09d2b4bdeee7812c371101c30d2bb3
train lomiri-wallpapers-16.04 $lomiri/Picture_0B_by_freespace.jpg c8c0ab18e48d9e0419fe42881112137f3afafc27dfddc29ec3a6d54c56d225ad
train lomiri-wallpapers-16.04 $lomiri/Picture_1A_by_freespace.jpg 89e86af38d04daaef975665dc2127e9fa76f0fd68f4eea105a2d0ae3390b010b
train lomiri-wallpapers-16.04 $lomiri/Wine_by_Jakkub_Mede.jpg d2e96e6d4da40dd804b3d0ce295e94de04a2d7d9b6785d42cd9d92ba58bced74
train lomiri-wallpapers-16.04 $lomiri/aitzgorri_by_Aitzol_Berasategi.jpg 66268e7b48f8854d36a28765fac6e23ec1aee251daa6da1f64715f201020ad36
train lomiri-wallpapers-16.04 $lomiri/free_by_Peter_Nerlich.jpg 85a5453c2fed514c75973016f3d862aca62eb7ca087618822469274ac1092373
train lomiri-wallpapers-16.04 $lomiri/friends_by_Aitzol_Berasategi.jpg cc40e313c74e421edffe3403def413c16878ce14661cce7ec5915baeab35538d
train lomiri-wallpapers-16.04 $lomiri/greentock_by_Peter_Nerlich.jpg e7b20e2db9dcd6e2b278ca55873c2110b35d89cd38b04d0b18728726888e6889
train lomiri-wallpapers-16.04 $lomiri/life_by_Aitzol_Berasategi.jpg 4c119350ead80201fe256850c3d316309ddfb4bdf10b235ce982dcde0c667c05
train lomiri-wallpapers-16.04 $lomiri/picosdeeuropa_by_Aitzol_Berasategi.jpg 414d0072b2f6f2c555deafeaef6e45c4fed6fa9ad26eba6560ca8803959cf97a
train lomiri-wallpapers-16.04 $lomiri/seeding_by_Clements_Engelhardt.jpg a5634d1ab5e41a3568e92d4a894a500c92b891f9ff734e50bd224d6e185a605f
train lomiri-wallpapers-16.04 $lomiri/sunset_by_Aitzol_Berasategi.jpg 474dab6a4b9f94dc76c29dfe30e9f5db4af0fd2e33fe5d695f8152b371efca18
train lomiri-wallpapers-16.04 $lomiri/umang_by_Abhishek_Mudgal.jpg bfb425545e77e9f0eb1b037b607fc9ed4a446f3b0f04aa2879be3556073c57ef
validate plasma-workspace-wallpapers $plasma/EveningGlow/contents/images/2560x1600.jpg 586682dcb362b9f620068f10138f87d0d3649939aef238adc5807cb951976a7a
validate plasma-workspace-wallpapers $plasma/ColorfulCups/contents/images/2560x1600.jpg 6e0f3a72feb5a4a9fec191b77e34874c3c69e2d93040deb3f07773e73385023d
validate mate-backgrounds $mate/LadyBird.jpg e35a9a4126ef969c90b29c038058c5a575a20eadd84106a37bf1fa9931e7b61d
validate lomiri-wallpapers-20.04 $lomiri/Kleiber_by_Lukas_Baubkus.jpg 6572410c09f4492c74ccadde133565a14c0161617d5917d4c820c66d65a44ba7
validate python3-skimage $skimage/astronaut.png 88431cd9653ccd539741b555fb0a46b61558b301d4110412b5bc28b5e3ea6cb5
validate python3-skimage $skimage/camera.png b0793d2adda0fa6ae899c03989482bff9a42d3d5690fc7e3648f2795d730c23a
validate python3-skimage $skimage/coffee.png cc02f8ca188b167c775a7101b5d767d1e71792cf762c33d6fa15a4599b5a8de7
validate python3-skimage $skimage/chelsea.png 596aa1e7cb875eb79f437e310381d26b338a81c2da23439704a73c4651e8c4bb
validate python3-skimage $skimage/rocket.jpg c2dd0de7c538df8d111e479619b129464d0269d0ae5fd18ca91d33a7fdfea95c
"

fetch_packages "$out" "${packages[@]}"

# Copy the recorded pictures under names that say where they come from.
while read -r set pkg path sum; do
  [[ -z "$set" ]] && continue
  source="$out/extracted/$pkg/$path"
  case "$pkg" in
    plasma-workspace-wallpapers) name="plasma-$(echo "$path" | cut -d/ -f4).${path##*.}" ;;
    *) name="${pkg%%-*}-$(basename "$path")" ;;
  esac
  check_source "$out" "$pkg" "$path" "$sum" fetch-training
  cp "$source" "$out/$set/$name"
done <<<"$pictures"
echo "training pictures: $(ls "$out/train" | wc -l) in $out/train, $(ls "$out/validate" | wc -l) in $out/validate"

# The pictures with sharp edges (line art, icons, text, screenshots), drawn from vectors and
# fonts; they need zoomvane-render from a build, and the photos above are complete without them.
if [[ "${ZV_NO_EDGES:-0}" != 1 ]]; then
  status=0
  "$root/scripts/fetch-edges.sh" || status=$?
  if [[ $status -eq 3 ]]; then
    echo "fetch-training: the pictures with sharp edges were left out; build, then run" \
      "scripts/fetch-edges.sh and scripts/draw-level-truths.sh" >&2
  elif [[ $status -ne 0 ]]; then
    exit "$status"
  else
    "$root/scripts/draw-level-truths.sh"
  fi
fi
