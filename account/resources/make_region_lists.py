#!/usr/bin/env python3
"""Writes the region picker's two lists (regionList.plist, englishRegionList.plist) from the
table below: one entry per country of the mobile number table (utils/country_code_model.cpp), its
name and its calling code. The Chinese list is grouped by the initial of each name's Latin
transliteration (ICU's "Han-Latin; Latin-ASCII" through the uconv program), sections in the order
of their initials and entries by their transliteration; the English list is sorted by name.

usage: make_region_lists.py   (writes the two files beside this script)
"""
import os
import subprocess
from xml.sax.saxutils import escape

# ISO code, English name, Chinese name, calling code (the rows of the mobile table, each once).
REGIONS = [
    ("tw", "Taiwan", "台湾", "+886"), ("th", "Thailand", "泰国", "+66"), ("mm", "Myanmar", "缅甸", "+95"),
    ("sg", "Singapore", "新加坡", "+65"), ("hk", "Hong Kong", "香港", "+852"), ("kr", "South Korea", "韩国", "+82"),
    ("jp", "Japan", "日本", "+81"), ("pr", "Puerto Rico", "波多黎各", "+1"), ("dm", "Dominica", "多米尼克", "+1"),
    ("vi", "U.S. Virgin Islands", "美属维尔京群岛", "+1"), ("vg", "British Virgin Islands", "英属维尔京群岛", "+1"),
    ("do", "Dominican Republic", "多米尼加共和国", "+1"), ("jm", "Jamaica", "牙买加", "+1"), ("ca", "Canada", "加拿大", "+1"),
    ("us", "United States", "美国", "+1"), ("cn", "China", "中国", "+86"), ("br", "Brazil", "巴西", "+55"),
    ("ar", "Argentina", "阿根廷", "+54"), ("mx", "Mexico", "墨西哥", "+52"), ("cr", "Costa Rica", "哥斯达黎加", "+506"),
    ("au", "Australia", "澳大利亚", "+61"), ("at", "Austria", "奥地利", "+43"), ("bd", "Bangladesh", "孟加拉国", "+880"),
    ("by", "Belarus", "白俄罗斯", "+375"), ("be", "Belgium", "比利时", "+32"), ("bg", "Bulgaria", "保加利亚", "+359"),
    ("cf", "Central African Republic", "中非共和国", "+236"), ("co", "Colombia", "哥伦比亚", "+57"),
    ("ck", "Cook Islands", "库克群岛", "+682"), ("cu", "Cuba", "古巴", "+53"), ("dk", "Denmark", "丹麦", "+45"),
    ("eg", "Egypt", "埃及", "+20"), ("ee", "Estonia", "爱沙尼亚", "+372"), ("fi", "Finland", "芬兰", "+358"),
    ("fr", "France", "法国", "+33"), ("de", "Germany", "德国", "+49"), ("gr", "Greece", "希腊", "+30"),
    ("hu", "Hungary", "匈牙利", "+36"), ("in", "India", "印度", "+91"), ("id", "Indonesia", "印度尼西亚", "+62"),
    ("ir", "Iran", "伊朗", "+98"), ("iq", "Iraq", "伊拉克", "+964"), ("ie", "Ireland", "爱尔兰", "+353"),
    ("il", "Israel", "以色列", "+972"), ("it", "Italy", "意大利", "+39"), ("kz", "Kazakhstan", "哈萨克斯坦", "+7"),
    ("la", "Laos", "老挝", "+856"), ("li", "Liechtenstein", "列支敦士登", "+423"), ("mo", "Macao", "澳门", "+853"),
    ("my", "Malaysia", "马来西亚", "+60"), ("mt", "Malta", "马耳他", "+356"), ("mn", "Mongolia", "蒙古", "+976"),
    ("mc", "Monaco", "摩纳哥", "+377"), ("nl", "Netherlands", "荷兰", "+31"), ("nz", "New Zealand", "新西兰", "+64"),
    ("no", "Norway", "挪威", "+47"), ("om", "Oman", "阿曼", "+968"), ("pk", "Pakistan", "巴基斯坦", "+92"),
    ("pe", "Peru", "秘鲁", "+51"), ("ph", "Philippines", "菲律宾", "+63"), ("pl", "Poland", "波兰", "+48"),
    ("pt", "Portugal", "葡萄牙", "+351"), ("ro", "Romania", "罗马尼亚", "+40"), ("ru", "Russia", "俄罗斯", "+7"),
    ("za", "South Africa", "南非", "+27"), ("es", "Spain", "西班牙", "+34"), ("sd", "Sudan", "苏丹", "+249"),
    ("se", "Sweden", "瑞典", "+46"), ("ch", "Switzerland", "瑞士", "+41"), ("ua", "Ukraine", "乌克兰", "+380"),
    ("gb", "United Kingdom", "英国", "+44"), ("uz", "Uzbekistan", "乌兹别克斯坦", "+998"), ("vn", "Vietnam", "越南", "+84"),
    ("gt", "Guatemala", "危地马拉", "+502"), ("sv", "El Salvador", "萨尔瓦多", "+503"), ("hn", "Honduras", "洪都拉斯", "+504"),
    ("ni", "Nicaragua", "尼加拉瓜", "+505"), ("pa", "Panama", "巴拿马", "+507"), ("ve", "Venezuela", "委内瑞拉", "+58"),
    ("ec", "Ecuador", "厄瓜多尔", "+593"), ("bo", "Bolivia", "玻利维亚", "+591"), ("py", "Paraguay", "巴拉圭", "+595"),
    ("uy", "Uruguay", "乌拉圭", "+598"), ("cl", "Chile", "智利", "+56"), ("gy", "Guyana", "圭亚那", "+592"),
    ("tr", "Turkey", "土耳其", "+90"), ("sy", "Syria", "叙利亚", "+963"), ("jo", "Jordan", "约旦", "+962"),
    ("kw", "Kuwait", "科威特", "+965"), ("sa", "Saudi Arabia", "沙特阿拉伯", "+966"), ("ye", "Yemen", "也门", "+967"),
    ("ae", "United Arab Emirates", "阿拉伯联合酋长国", "+971"), ("ma", "Morocco", "摩洛哥", "+212"),
    ("dz", "Algeria", "阿尔及利亚", "+213"), ("si", "Slovenia", "斯洛文尼亚", "+386"), ("hr", "Croatia", "克罗地亚", "+385"),
    ("sb", "Solomon Islands", "所罗门群岛", "+677"), ("mk", "North Macedonia", "北马其顿", "+389"),
    ("cs", "Serbia", "塞尔维亚", "+381"), ("cz", "Czech Republic", "捷克", "+420"), ("lt", "Lithuania", "立陶宛", "+370"),
    ("md", "Moldova", "摩尔多瓦", "+373"), ("et", "Ethiopia", "埃塞俄比亚", "+251"), ("sz", "Eswatini", "斯威士兰", "+268"),
    ("ls", "Lesotho", "莱索托", "+266"), ("ng", "Nigeria", "尼日利亚", "+234"), ("gm", "Gambia", "冈比亚", "+220"),
    ("tn", "Tunisia", "突尼斯", "+216"), ("kh", "Cambodia", "柬埔寨", "+855"), ("pw", "Palau", "帕劳", "+680"),
    ("mv", "Maldives", "马尔代夫", "+960"), ("np", "Nepal", "尼泊尔", "+977"), ("lu", "Luxembourg", "卢森堡", "+352"),
    ("ci", "Ivory Coast", "科特迪瓦", "+225"), ("fj", "Fiji", "斐济", "+679"), ("lb", "Lebanon", "黎巴嫩", "+961"),
    ("mg", "Madagascar", "马达加斯加", "+261"), ("af", "Afghanistan", "阿富汗", "+93"), ("al", "Albania", "阿尔巴尼亚", "+355"),
    ("ao", "Angola", "安哥拉", "+244"), ("am", "Armenia", "亚美尼亚", "+374"), ("bh", "Bahrain", "巴林", "+973"),
    ("sr", "Suriname", "苏里南", "+597"), ("az", "Azerbaijan", "阿塞拜疆", "+994"), ("qa", "Qatar", "卡塔尔", "+974"),
    ("gh", "Ghana", "加纳", "+233"), ("mu", "Mauritius", "毛里求斯", "+230"), ("lv", "Latvia", "拉脱维亚", "+371"),
    ("ge", "Georgia", "格鲁吉亚", "+995"), ("pg", "Papua New Guinea", "巴布亚新几内亚", "+675"), ("lk", "Sri Lanka", "斯里兰卡", "+94"),
]


def transliterate(names):
    out = subprocess.run(["uconv", "-x", "Han-Latin; Latin-ASCII"], input="\n".join(names) + "\n",
                         capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def entry(name, prefix, indent):
    pad = "\t" * indent
    return "%s<array>\n%s\t<string>%s</string>\n%s\t<string>%s</string>\n%s</array>" % (
        pad, pad, escape(name), pad, escape(prefix), pad)


def plist(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<plist version="1.0">\n<array>\n%s\n</array>\n</plist>\n' % body)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    isos = [r[0] for r in REGIONS]
    assert len(isos) == len(set(isos)) == 131, len(isos)
    latin = transliterate([r[2] for r in REGIONS])
    sections = {}
    for (iso, en, zh, code), lat in zip(REGIONS, latin):
        sections.setdefault(lat.strip().upper()[0], []).append((lat, zh, code))
    chinese = []
    for initial in sorted(sections):
        rows = sorted(sections[initial])
        chinese.append("\t<array>\n%s\n\t</array>" % "\n".join(entry(zh, code, 2) for _, zh, code in rows))
    with open(os.path.join(here, "regionList.plist"), "w", encoding="utf-8") as f:
        f.write(plist("\n".join(chinese)))
    english = sorted((en, code) for _, en, _, code in REGIONS)
    with open(os.path.join(here, "englishRegionList.plist"), "w", encoding="utf-8") as f:
        f.write(plist("\n".join(entry(en, code, 1) for en, code in english)))


if __name__ == "__main__":
    main()
