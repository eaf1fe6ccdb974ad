/*
 * Supplies one XML text that stands in for the receiver's configuration while the set handlers are
 * tested. SetFixture::loadConfig writes it to a temporary file and has ConfigUtil read it, after
 * which tests look up and change values through dotted keys such as par.base.sentryto, one name
 * per nested element. The values are starting points only: the text is loaded once per process, so
 * what one test stores is still there for the next.
 */
#pragma once

// The TOLK configuration of the set handler tests: the keys the handlers write.
namespace settest {

// A raw string, so quotes such as those in the cmr description need no escapes; the text ends at
// the first closing parenthesis followed by a quote, which must not occur inside it. Elements for
// numbers start with an underscore because an XML name cannot begin with a digit:
// par.pos.gps.sat._7 is satellite 7. The satellite elements cover the ranges the setters write:
// GPS 1 to 32, Galileo 1 to 36, QZSS 193 to 199, SBAS 120 to 158, BeiDou MEO 6 to 58, and GEO 1 to
// 5 and 59 to 63. SBAS starts switched off under navsys, unlike the other systems there.
inline const char* const kSetConfig = R"(<config>
<par>
  <lpm>off</lpm>
  <ant><rcv><inp>ext</inp></rcv></ant>
  <button><auto>off</auto></button>
  <cmr><base><desc>{"","",""}</desc></base></cmr>
  <nmea><ver>v4.11</ver></nmea>
  <base>
    <sentry>off</sentry><sentryblock>off</sentryblock><sentryto>0</sentryto><sentrymvto>off</sentrymvto>
    <sentrycemu>off</sentrycemu><sentrybrd>0.5</sentrybrd><sentryperiod>0</sentryperiod>
    <mode><rtcm3>off</rtcm3><rtcm>off</rtcm><cmr>off</cmr><rvs>off</rvs></mode>
  </base>
  <pos>
    <elm>5</elm><msint>100</msint><mode><cur>sp</cur><sp>on</sp><cd>off</cd></mode><cd><maxage>60</maxage><src><sbas>off</sbas></src></cd>
    <navsys><gps>on</gps><gln>on</gln><galileo>on</galileo><beidou>on</beidou><qzss>on</qzss><sbas>off</sbas></navsys>
    <gps><sat><_1>on</_1><_2>on</_2><_3>on</_3><_4>on</_4><_5>on</_5><_6>on</_6><_7>on</_7><_8>on</_8><_9>on</_9><_10>on</_10><_11>on</_11><_12>on</_12><_13>on</_13><_14>on</_14><_15>on</_15><_16>on</_16><_17>on</_17><_18>on</_18><_19>on</_19><_20>on</_20><_21>on</_21><_22>on</_22><_23>on</_23><_24>on</_24><_25>on</_25><_26>on</_26><_27>on</_27><_28>on</_28><_29>on</_29><_30>on</_30><_31>on</_31><_32>on</_32></sat></gps><galileo><sat><_1>on</_1><_2>on</_2><_3>on</_3><_4>on</_4><_5>on</_5><_6>on</_6><_7>on</_7><_8>on</_8><_9>on</_9><_10>on</_10><_11>on</_11><_12>on</_12><_13>on</_13><_14>on</_14><_15>on</_15><_16>on</_16><_17>on</_17><_18>on</_18><_19>on</_19><_20>on</_20><_21>on</_21><_22>on</_22><_23>on</_23><_24>on</_24><_25>on</_25><_26>on</_26><_27>on</_27><_28>on</_28><_29>on</_29><_30>on</_30><_31>on</_31><_32>on</_32><_33>on</_33><_34>on</_34><_35>on</_35><_36>on</_36></sat></galileo><qzss><sat><_193>on</_193><_194>on</_194><_195>on</_195><_196>on</_196><_197>on</_197><_198>on</_198><_199>on</_199></sat></qzss><sbas><sat><_120>on</_120><_121>on</_121><_122>on</_122><_123>on</_123><_124>on</_124><_125>on</_125><_126>on</_126><_127>on</_127><_128>on</_128><_129>on</_129><_130>on</_130><_131>on</_131><_132>on</_132><_133>on</_133><_134>on</_134><_135>on</_135><_136>on</_136><_137>on</_137><_138>on</_138><_139>on</_139><_140>on</_140><_141>on</_141><_142>on</_142><_143>on</_143><_144>on</_144><_145>on</_145><_146>on</_146><_147>on</_147><_148>on</_148><_149>on</_149><_150>on</_150><_151>on</_151><_152>on</_152><_153>on</_153><_154>on</_154><_155>on</_155><_156>on</_156><_157>on</_157><_158>on</_158></sat></sbas>
    <beidou><meo><sat><_6>on</_6><_7>on</_7><_8>on</_8><_9>on</_9><_10>on</_10><_11>on</_11><_12>on</_12><_13>on</_13><_14>on</_14><_15>on</_15><_16>on</_16><_17>on</_17><_18>on</_18><_19>on</_19><_20>on</_20><_21>on</_21><_22>on</_22><_23>on</_23><_24>on</_24><_25>on</_25><_26>on</_26><_27>on</_27><_28>on</_28><_29>on</_29><_30>on</_30><_31>on</_31><_32>on</_32><_33>on</_33><_34>on</_34><_35>on</_35><_36>on</_36><_37>on</_37><_38>on</_38><_39>on</_39><_40>on</_40><_41>on</_41><_42>on</_42><_43>on</_43><_44>on</_44><_45>on</_45><_46>on</_46><_47>on</_47><_48>on</_48><_49>on</_49><_50>on</_50><_51>on</_51><_52>on</_52><_53>on</_53><_54>on</_54><_55>on</_55><_56>on</_56><_57>on</_57><_58>on</_58></sat></meo><geo><sat><_1>on</_1><_2>on</_2><_3>on</_3><_4>on</_4><_5>on</_5><_59>on</_59><_60>on</_60><_61>on</_61><_62>on</_62><_63>on</_63></sat></geo></beidou><glo><sat><_1>on</_1><_2>on</_2><_3>on</_3><_4>on</_4><_5>on</_5><_6>on</_6><_7>on</_7><_8>on</_8><_9>on</_9><_10>on</_10><_11>on</_11><_12>on</_12><_13>on</_13><_14>on</_14><_15>on</_15><_16>on</_16><_17>on</_17><_18>on</_18><_19>on</_19><_20>on</_20><_21>on</_21><_22>on</_22><_23>on</_23><_24>on</_24><_25>on</_25><_26>on</_26><_27>on</_27><_28>on</_28><_29>on</_29><_30>on</_30></sat></glo>
    <pd><mode>x</mode><port>x</port><period>1</period><aflevel>high</aflevel><env>open</env><reset>off</reset><textr>10</textr><inuse>-1</inuse><vrs>off</vrs></pd>
    <rtk><fullreset>off</fullreset><maxsatres>0</maxsatres><weightres>0</weightres><ifr>off</ifr><debug><mode>off</mode></debug><measures><gps><l2c>on</l2c></gps><glo><l3>on</l3></glo></measures></rtk>
    <dtilt><enable>off</enable><mode>off</mode><extrap>0</extrap></dtilt><fix><pld>off</pld></fix><pld><_0>0</_0><_1>0</_1></pld>
  </pos>
  <rtk><canopy>off</canopy></rtk>
  <lband><service>none</service><sat>auto</sat><checkinterval>60</checkinterval><srchspan>0</srchspan><usersat><freq>1545000000</freq><srate>2438</srate><sid>0000</sid><scrv>0000</scrv></usersat><stream>off</stream><crypt>off</crypt></lband>
  <vps><dec><bubble>off</bubble></dec></vps>
  <rtcm><base><ver>v2.3</ver><text><gps></gps></text></base><rover><ver>v2.3</ver></rover></rtcm>
  <rtcm3><base><text></text><stid>0</stid><svm>128</svm><dosed><batchsize>0</batchsize><port></port></dosed></base><msm><signals>def</signals></msm></rtcm3>
  <lock><glo><sat><_1>on</_1><_2>on</_2><_3>on</_3><_4>on</_4><_5>on</_5><_6>on</_6><_7>on</_7><_8>on</_8><_9>on</_9><_10>on</_10><_11>on</_11><_12>on</_12><_13>on</_13><_14>on</_14><_15>on</_15><_16>on</_16><_17>on</_17><_18>on</_18><_19>on</_19><_20>on</_20><_21>on</_21><_22>on</_22><_23>on</_23><_24>on</_24><_25>on</_25><_26>on</_26><_27>on</_27><_28>on</_28><_29>on</_29><_30>on</_30></sat></glo></lock>
  <raw><msint>1000</msint><clp><qll>off</qll></clp></raw>
  <pwr><poweron>auto</poweron><chdc>1000</chdc></pwr>
  <uhf><enable>off</enable></uhf>
  <dev><event><a><in>off</in></a></event><ser><a><imode>rtcm3</imode><omode>std</omode></a></ser><tcp><b><imode>cmr</imode></b></tcp></dev>
  <rover><base><rcv><cur>got</cur></rcv><ant><cur>got</cur></ant></base></rover>
  <net>
    <mac><addr>00:11:22:33:44:55</addr></mac>
    <ip><addr>1.2.3.4</addr><mask>255.0.0.0</mask><hostname>quor</hostname><gw>1.2.3.1</gw></ip>
    <tcp><port>8002</port><idle>10</idle><pass></pass><noauth>off</noauth></tcp>
    <ftp><passwd></passwd></ftp>
  </net>
  <wlan><mode>off</mode><ap><name>quor</name><passwd></passwd><hidessid>off</hidessid><mask>255.255.255.0</mask></ap><client><network></network></client><extra>0</extra></wlan>
  <bt><device><name>quor</name><pincode>0000</pincode></device><svc><a><pos><geo>{}</geo></pos></a></svc></bt>
  <ref>
    <pos><gps><xyz/><geo/></gps><glo><xyz/><geo/></glo></pos>
    <arp><gps><xyz/><geo/></gps><glo><xyz/><geo/></glo></arp>
    <ant><id></id><sernum></sernum><setup>0</setup><arpoffs><de>0</de><dn>0</dn><du>0</du></arpoffs>
      <currentantennaoffset><de>0</de><dn>0</dn><du>0</du></currentantennaoffset></ant>
    <avg><mode>off</mode><limit>1.0</limit><stb><rms>1.0</rms></stb>
      <list><curpnt><pos><geo/><xyz/></pos><arp><geo/><xyz/></arp></curpnt></list></avg>
  </ref>
  <log>
    <a><dev>x</dev><msgset>def</msgset><path></path><quota><num>0</num><time>0</time></quota></a>
    <b><dev>x</dev><msgset>def</msgset><path></path><quota><num>0</num><time>0</time></quota></b>
    <imp><a>off</a><b>on</b></imp>
    <rot><mode>off</mode><rmold>off</rmold><sc><count>1</count><period>3600</period></sc></rot>
  </log>
</par>
<extra>
  <lock><all>on</all><all_cmd></all_cmd><glo><fcn><_0>on</_0><_1>on</_1><_2>on</_2><_3>on</_3><_4>on</_4><_5>on</_5><_6>on</_6><_7>on</_7><_8>on</_8><_9>on</_9><_10>on</_10><_11>on</_11><_12>on</_12><_13>on</_13><_14>on</_14><_15>on</_15><_16>on</_16><_17>on</_17><_18>on</_18><_19>on</_19><_20>on</_20></fcn></glo></lock>
  <pos><glo><fcn><_0>on</_0><_1>on</_1><_2>on</_2><_3>on</_3><_4>on</_4><_5>on</_5><_6>on</_6><_7>on</_7><_8>on</_8><_9>on</_9><_10>on</_10><_11>on</_11><_12>on</_12><_13>on</_13><_14>on</_14><_15>on</_15><_16>on</_16><_17>on</_17><_18>on</_18><_19>on</_19><_20>on</_20></fcn></glo></pos>
  <fcnmap><_1>14</_1><_2>14</_2><_3>14</_3><_4>14</_4><_5>14</_5><_6>14</_6><_7>14</_7><_8>14</_8><_9>14</_9><_10>14</_10><_11>14</_11><_12>14</_12><_13>14</_13><_14>14</_14><_15>14</_15><_16>14</_16><_17>14</_17><_18>14</_18><_19>14</_19><_20>14</_20><_21>14</_21><_22>14</_22><_23>14</_23><_24>14</_24><_25>14</_25><_26>14</_26><_27>14</_27><_28>14</_28><_29>14</_29><_30>14</_30></fcnmap>
</extra>
</config>)";

}  // namespace settest
